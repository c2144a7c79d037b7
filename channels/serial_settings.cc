/*
 * Parses and completes port texts. SerialSpec fills in missing settings from kSerialBaudList, and
 * SerialSplit cuts a specification at its colon. SerialHasParity and SerialParseSettings read the
 * comma items. SerialDevicePath maps the port digit to a device path, trying an environment
 * variable first.
 */
#include "channels/serial_settings.h"

#include "runtime/item_list.h"
#include "runtime/os_env.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The port digit of "COMn" or "COMn:" in either case; -1 for any other name.
int PortDigit(StrDesc device) {
  if (!device.ok() || device.len < 4 || device.len > 5) return -1;
  if (device.len == 5 && device[4] != ':') return -1;
  const StrDesc com = StrLit("COM");
  for (uint16_t i = 0; i < 3; ++i) {
    // Clearing bit 0x20 folds lower-case letters to upper case, so "com" and "Com" both match
    // "COM".
    if ((device[i] & ~0x20) != com[i]) return -1;
  }
  return IsDigit(device[3]) ? device[3] - '0' : -1;
}

}  // namespace

StrDesc SerialSpec(StrDesc text, uint16_t default_item) {
  if (!text.ok()) return text;
  ScratchScope scope;
  StrDesc port = StrFind(text, ':') == kNotFound ? StrConcat(text, StrLit(":")) : text;
  port = StrCase(port, 1);
  if (!port.ok()) return scope.Return(port);
  // Exactly one digit is allowed: "COM10" becomes "COM10:" and fails at position 4.
  if (port.len < 5 || !StrEqual(StrSub(port, 0, 3), StrLit("COM")) || !IsDigit(port[3]) || port[4] != ':') {
    return scope.Return(StrLit(""));
  }
  // The default's settings: "<rate>,N,8,1".
  const StrDesc rate = ItemGet(StrLit(kSerialBaudList), ',', default_item);
  const StrDesc defaults = StrConcat(rate, StrLit(",N,8,1"));
  const StrDesc after = StrSub(port, 5);
  // Example: "COM2" with item 2 became "COM2:" above, so after is empty and the result is
  // "COM2:57600,N,8,1".
  if (after.len == 0) return scope.Return(StrConcat(port, defaults));
  // Only a rate was given, so the defaults from their first comma (",N,8,1") are appended:
  // "COM1:9600" becomes "COM1:9600,N,8,1".
  if (StrFind(after, ',') == kNotFound) {
    return scope.Return(StrConcat(port, StrSub(defaults, StrFind(defaults, ','))));
  }
  return scope.Return(port);
}

bool SerialSplit(StrDesc spec, StrDesc* device, StrDesc* settings) {
  const uint16_t colon = spec.ok() ? StrFind(spec, ':') : kNotFound;
  if (colon == kNotFound) return false;
  *device = StrSub(spec, 0, static_cast<uint16_t>(colon + 1));
  *settings = StrSub(spec, colon + 1);
  return true;
}

bool SerialHasParity(StrDesc settings) {
  const StrDesc parity = ItemGet(settings, ',', 2);
  if (parity.len == 0) return false;
  for (const char* p = kSerialParityLetters; *p != '\0'; ++p) {
    if ((parity[0] & ~0x20) == static_cast<unsigned char>(*p)) return true;
  }
  return false;
}

bool SerialParseSettings(StrDesc settings, SerialSettings* out) {
  const StrDesc rate = StrTrim(ItemGet(settings, ',', 1), 3);
  // Nine digits at most keep the value below 1,000,000,000, so it cannot overflow uint32_t.
  if (rate.len == 0 || rate.len > 9) return false;
  uint32_t value = 0;
  for (uint16_t i = 0; i < rate.len; ++i) {
    if (!IsDigit(rate[i])) return false;
    value = value * 10 + (rate[i] - '0');
  }
  const StrDesc parity = ItemGet(settings, ',', 2);
  const StrDesc bits = StrTrim(ItemGet(settings, ',', 3), 3);
  const StrDesc stop = StrTrim(ItemGet(settings, ',', 4), 3);
  // Only the first character of the parity and bits items is used, and neither is range-checked
  // here. SerialDeviceConfigure rejects bad data bits, and ParityFlags reads an unknown letter as
  // no parity.
  if (parity.len == 0 || bits.len == 0 || !IsDigit(bits[0])) return false;
  out->rate = value;
  out->parity = static_cast<char>(parity[0] & ~0x20);
  out->data_bits = static_cast<uint8_t>(bits[0] - '0');
  out->two_stop_bits = stop.len > 0 && stop[0] == '2';
  return true;
}

std::string SerialDevicePath(StrDesc device) {
  const int digit = PortDigit(device);
  if (digit < 0) return "";
  std::string path;
  if (OsGetEnv("VELORA_COM" + std::to_string(digit), &path) && !path.empty()) return path;
  // COM3 maps to /dev/ttyS2. COM0 has no default device, so without VELORA_COM0 the path is empty.
  return digit > 0 ? "/dev/ttyS" + std::to_string(digit - 1) : "";
}

}  // namespace velora
