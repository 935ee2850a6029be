/*
 * Fills a FarmLayout from the options or from an INI file, can narrow it to a range of devices,
 * and can write it out as an INI. Both builders start from a fresh layout and pass channels in
 * ascending order to add_channel, which groups them into devices by host; the builders then add
 * port, number and mode. On failure they print a message in most cases and leave the layout partly
 * filled, so it must not be used. Narrowing renumbers positions, so an INI for the whole farm has
 * to be written before it.
 */
#include "farm_layout.h"

#include <cstdio>
#include <string>

#include "datagram.h"
#include "ini_file.h"

namespace gwfarm {

namespace {

constexpr int kMaxChannelsPerDevice = 32;
constexpr uint16_t kFirstSipPort = 5060;  // channel c of a device: 5060 + 2 (c - 1)

// Index 0 gives "13900000001"; four digits are enough for kMaxChannels.
void default_number(int index, char* out) { snprintf(out, kNumberMax, "1390000%04d", index + 1); }

// Tenvarix takes port texts outside 1 to 65534 as 5060 when it builds a
// device address; the farm must bind where Tenvarix will send.
uint16_t device_port(int value) {
  return (value >= 1 && value <= 65534) ? static_cast<uint16_t>(value) : kFirstSipPort;
}

// Adds channel `index` on `host`; a new host opens a new device. False when a
// host comes back after another one or a device grows beyond its limit.
bool add_channel(FarmLayout& out, int index, const char* host) {
  DeviceConfig* dev = out.device_count > 0 ? &out.devices[out.device_count - 1] : nullptr;
  // Only the newest device can take another channel. A host that differs from it must be new,
  // because a device records its channels as one block from first_channel.
  if (dev == nullptr || std::string(dev->host) != host) {
    for (int d = 0; d < out.device_count; ++d) {
      if (std::string(out.devices[d].host) == host) {
        fprintf(stderr, "gwfarm: channels of %s are not consecutive (channel %d)\n", host, index + 1);
        return false;
      }
    }
    if (out.device_count == kMaxDevices) return false;
    dev = &out.devices[out.device_count++];
    copy_cut(dev->host, kHostMax, host);
    dev->first_channel = index;
    // DeviceConfig has no default values, so the count must be set before it is compared and
    // incremented below.
    dev->channel_count = 0;
  }
  if (dev->channel_count == kMaxChannelsPerDevice) {
    fprintf(stderr, "gwfarm: device %s has more than %d channels\n", host, kMaxChannelsPerDevice);
    return false;
  }
  ChannelConfig& ch = out.channels[index];
  ch.index = index;
  ch.device = out.device_count - 1;
  // Incremented before use, so channel numbers inside a device start at 1.
  ch.device_channel = ++dev->channel_count;
  return true;
}

}  // namespace

bool layout_from_options(const FarmOptions& opt, FarmLayout& out) {
  int total = opt.devices * opt.channels_per_device;
  // Checked before the loop, because add_channel writes to channels[index] without a bound of its
  // own.
  if (total > kMaxChannels) {
    fprintf(stderr, "gwfarm: %d channels are more than %d\n", total, kMaxChannels);
    return false;
  }
  out.channel_count = total;
  for (int i = 0; i < total; ++i) {
    char host[kHostMax];
    // With eight channels per device, i = 9 falls on the host one after the base and becomes that
    // device's channel 2, on port 5062.
    if (!loopback_host_after(opt.base_host, static_cast<uint32_t>(i / opt.channels_per_device), host, sizeof host) ||
        !add_channel(out, i, host)) {
      fprintf(stderr, "gwfarm: no loopback host for device %d\n", i / opt.channels_per_device + 1);
      return false;
    }
    ChannelConfig& ch = out.channels[i];
    ch.sip_port = static_cast<uint16_t>(kFirstSipPort + 2 * (ch.device_channel - 1));
    ch.mobile_mode = 0;
    default_number(i, ch.mobile_number);
  }
  copy_cut(out.server_host, kHostMax, opt.server_host);
  out.server_port = opt.server_port;
  copy_cut(out.cdr_host, kHostMax, opt.cdr_host);
  out.cdr_port = opt.cdr_port;
  return true;
}

bool layout_from_ini(const char* path, FarmLayout& out) {
  IniFile ini;
  if (!ini_load(path, ini)) {
    fprintf(stderr, "gwfarm: cannot read %s\n", path);
    return false;
  }
  int total = ini_int(ini, "Info", "Total", 4);
  if (total > kMaxChannels) total = 4;  // Tenvarix's own range rule
  if (total <= 0) {
    fprintf(stderr, "gwfarm: %s configures no channels\n", path);
    return false;
  }
  out.channel_count = total;
  for (int i = 0; i < total; ++i) {
    char key[16];
    snprintf(key, sizeof key, "%d", i + 1);
    // Without [VoipIP] n Tenvarix defaults to a private-range host, which the
    // farm refuses like any other non-loopback address.
    std::string host = ini_text(ini, "VoipIP", key, "");
    if (!is_loopback_text(host.c_str())) {
      fprintf(stderr, "gwfarm: [VoipIP] %s = '%s' is not a 127.x.y.z address\n", key, host.c_str());
      return false;
    }
    if (!add_channel(out, i, host.c_str())) return false;
    ChannelConfig& ch = out.channels[i];
    // The default port repeats every eight channels by position in the list, whatever the host: i
    // = 9 gives 5062. Counting within the device, as layout_from_options does, can give another
    // port.
    ch.sip_port = device_port(ini_int(ini, "SipPort", key, kFirstSipPort + 2 * (i % 8)));
    int mode = ini_int(ini, "MobileMode", key, 0);
    // Any mode other than 1 counts as voice.
    ch.mobile_mode = (mode == 1) ? 1 : 0;
    copy_cut(ch.mobile_number, kNumberMax, ini_text(ini, "MobileNum", key, ""));
  }
  std::string my_ip = ini_text(ini, "My", "IP", "127.0.0.1");
  // An empty value is treated like a missing key. This has to come before the CDR address, which
  // falls back on the result.
  if (my_ip.empty()) my_ip = "127.0.0.1";
  int my_port = ini_int(ini, "My", "Port", 5060);
  std::string cdr_ip = ini_text(ini, "CdrFile", "IP", "");
  if (cdr_ip.empty()) cdr_ip = my_ip;
  int cdr_port = ini_int(ini, "CdrFile", "Port", 5020);
  if (!is_loopback_text(my_ip.c_str()) || !is_loopback_text(cdr_ip.c_str())) {
    fprintf(stderr, "gwfarm: [My] IP or [CdrFile] IP is not a 127.x.y.z address\n");
    return false;
  }
  copy_cut(out.server_host, kHostMax, my_ip);
  out.server_port = (my_port >= 1 && my_port <= 65534) ? static_cast<uint16_t>(my_port) : 5060;
  copy_cut(out.cdr_host, kHostMax, cdr_ip);
  // An unusable port falls back to its default instead of failing the load. The upper limit here
  // is 65520, lower than for the SIP ports.
  out.cdr_port = (cdr_port >= 1 && cdr_port <= 65520) ? static_cast<uint16_t>(cdr_port) : 5020;
  return true;
}

bool restrict_layout(FarmLayout& layout, int first, int last) {
  if (first < 1 || last < first || last > layout.device_count) {
    fprintf(stderr, "gwfarm: --serve %d:%d but the farm has %d devices\n", first, last, layout.device_count);
    return false;
  }
  // Channels of one device are consecutive and devices ascend, so the kept
  // channels are one block starting at the first kept device's first channel.
  const int base_device = first - 1;
  // Read before the loop, which overwrites the front of the device table.
  const int base_channel = layout.devices[base_device].first_channel;
  int kept = 0;
  for (int d = base_device; d < last; ++d) {
    // Copied by value and moved forward in place: the target never lies behind its source, so no
    // entry is overwritten before it is read. With three devices of eight channels and the range
    // 2:3, channel 8 moves to 0, and the last device's first_channel goes from 16 to 8.
    DeviceConfig dev = layout.devices[d];
    for (int c = 0; c < dev.channel_count; ++c) {
      ChannelConfig ch = layout.channels[dev.first_channel + c];
      // Only the device position is renumbered; `index` stays, so reports still carry the ID that
      // Tenvarix knows.
      ch.device = d - base_device;
      layout.channels[kept++] = ch;
    }
    dev.first_channel -= base_channel;
    layout.devices[d - base_device] = dev;
  }
  layout.channel_count = kept;
  layout.device_count = last - base_device;
  // Set, not added to, so it is right only for a layout that has not been narrowed before.
  layout.device_offset = base_device;
  return true;
}

bool write_layout_ini(const FarmLayout& layout, const char* path) {
  FILE* f = fopen(path, "w");
  if (f == nullptr) return false;
  fprintf(f, "[My]\nIP=%s\nPort=%u\n\n", layout.server_host, layout.server_port);
  fprintf(f, "[Info]\nTotal=%d\nvPeerVer=0\n\n", layout.channel_count);
  const char* sections[] = {"VoipIP", "SipPort", "MobileNum", "MobileMode"};
  for (const char* section : sections) {
    fprintf(f, "[%s]\n", section);
    for (int i = 0; i < layout.channel_count; ++i) {
      const ChannelConfig& ch = layout.channels[i];
      // Keys count positions in this layout, not ch.index, so a narrowed layout would be numbered
      // from 1 again.
      fprintf(f, "%d=", i + 1);
      // Comparing pointers is enough here, because `section` is copied from this very array.
      if (section == sections[0]) fprintf(f, "%s\n", layout.devices[ch.device].host);
      if (section == sections[1]) fprintf(f, "%u\n", ch.sip_port);
      if (section == sections[2]) fprintf(f, "%s\n", ch.mobile_number);
      if (section == sections[3]) fprintf(f, "%d\n", ch.mobile_mode);
    }
    fputc('\n', f);
  }
  // Every address Tenvarix could send to stays on loopback; its built-in
  // defaults for these keys are private-range hosts.
  fprintf(f, "[CdrFile]\nIP=%s\nPort=%u\n\n", layout.cdr_host, layout.cdr_port);
  fprintf(f, "[NotifyTo]\nActive=0\nURL=127.0.0.1\nPort=5040\n\n");
  fprintf(f, "[SIP302]\nMaxForwards=70\nContactURI=127.0.3.1:5060\n\n");
  fprintf(f, "[SmsPbx]\nTotal=0\n\n");
  fprintf(f, "[SNTP]\nActive=0\nIP=127.0.0.1\n");
  // Buffered text may reach the disk only at the close, so a write failure can first show up here.
  return fclose(f) == 0;
}

}  // namespace gwfarm
