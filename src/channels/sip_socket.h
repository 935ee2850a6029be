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
// One sendto on the SIP socket; returns its result (-1 when not open).
int sip_send(const void* data, size_t size, const common::SockAddr& to);

// While set, every sip_send goes to the hook instead of the socket, whatever
// the server state, and returns its result: an in-process recorder of what
// the handlers send (fuzz targets). nullptr restores the socket.
using SipSendHook = int (*)(const void* data, size_t size, const common::SockAddr& to);
void set_sip_send_hook(SipSendHook hook);

}  // namespace tenvarix::channels
