/*
 * Hands the call path a constant record of two hooks, so that a received datagram reaches the
 * device health code with its sender's address alone.
 */
#include "devices/device_health_feature.h"

#include "devices/device_health.h"

namespace tenvarix::devices {
namespace {

void note_datagram(const char* /*text*/, size_t /*length*/, const common::SockAddr& from) {
  note_device_datagram(from);
}

constexpr routing::CallFeature kDeviceHealth{
    .name = "device health",
    .datagram_received = note_datagram,
    .call_placed = note_invite_sent,
};

}  // namespace

const routing::CallFeature& device_health_feature() { return kDeviceHealth; }

}  // namespace tenvarix::devices
