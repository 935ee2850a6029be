// What happens to a whole device: its report socket's input (SMS jobs, CDR
// acknowledgements), going silent, waking, restarting; and the farm's control
// commands that drive those from a test.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string_view>

#include "farm.h"

namespace gwfarm {

void on_report_socket_datagram(Farm& farm, int device, std::string_view text, uint64_t now);

// Devices are numbered from 1 here, as on the command line and the control port.
[[nodiscard]] bool set_device_silent(Farm& farm, int device_number, bool silent);
// The device dies: silent for good; false for no such device.
[[nodiscard]] bool kill_device(Farm& farm, int device_number);
// `cdr_state` closes the dropped calls' CDRs: one of Booting, Initing,
// Reset, OFF; false for any other word or device.
[[nodiscard]] bool restart_device(Farm& farm, int device_number, uint64_t now, std::string_view cdr_state);
// Ends the restarts that are due and applies the --silent schedule.
void run_device_timers(Farm& farm, uint64_t now);
uint64_t devices_next_due(const Farm& farm, uint64_t now);

// One control command ("silent 2", "wake 2", "kill 2", "restart 1", "stats", "quit");
// writes the answer text into `reply`.
void handle_control_command(Farm& farm, std::string_view command, char* reply, size_t size, uint64_t now);

}  // namespace gwfarm
