// The system's one SIP socket and the SIP server's state word. Only the SIP
// server thread receives on the socket; any thread may send whole datagrams.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/udp_socket.h"

namespace tenvarix::channels {

enum ServerState : int32_t { kServerStarting = 0, kServerRunning = 1, kServerFailed = -1 };

std::atomic<int32_t>& server_state();
// Sleeps in steps of step_ms (the injectable clock) while server_state is
// kServerStarting, then returns the state it left to: the one way another
// thread waits for the site configuration and the own address.
int32_t wait_for_server_start(uint32_t step_ms);

common::UdpSocket& sip_socket();
// One sendto on the SIP socket; returns its result (-1 when not open). On
// the thread that holds the send queue (below) the datagram is copied into
// the queue instead and its size returned.
int sip_send(const void* data, size_t size, const common::SockAddr& to);

// The SIP server thread's send queue: from sip_send_queue_hold on, its own
// sip_send calls queue their datagrams, which sip_send_queue_flush sends in
// the order they were queued (so towards every peer in the order the
// handlers sent them), in as few sendmmsg calls as the kernel allows; a full
// queue is flushed before it takes more. sip_send_queue_release flushes and
// ends the hold. Only one thread holds it (the SIP server thread, for its
// loop); every other thread's sip_send still goes out at once. The queued
// bytes are copies: the caller may reuse its buffer as soon as sip_send
// returns.
void sip_send_queue_hold();
void sip_send_queue_flush();
void sip_send_queue_release();

// While set, every sip_send goes to the hook instead of the socket, whatever
// the server state, and returns its result: an in-process recorder of what
// the handlers send (fuzz targets). nullptr restores the socket.
using SipSendHook = int (*)(const void* data, size_t size, const common::SockAddr& to);
void set_sip_send_hook(SipSendHook hook);

// Told of every datagram the socket sent (what the kernel took, whether sent
// at once or from the queue), on the thread that sent it, so it must not
// block. One observer: whatever wants to see the sent datagrams registers
// with the call path's seam, which sets it. nullptr (the default): none.
using SipSentObserver = void (*)(const void* data, size_t size, const common::SockAddr& to);
void set_sip_sent_observer(SipSentObserver observer);

}  // namespace tenvarix::channels
