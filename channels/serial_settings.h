// Port texts: how a serial port is named in a terminal's server field and in the
// scanner setting, and which device of this system a port name stands for.
//
// A full specification is "COM" with one digit, ":" and four comma items: rate,
// parity letter (one of "EMNOS"), data bits and stop bits, as in "COM1:9600,N,8,1".
// Port "COMn" is the device named by the environment variable VELORA_COMn, else
// /dev/ttyS<n-1>; COM0 has a device only through VELORA_COM0.
#ifndef VELORA_CHANNELS_SERIAL_SETTINGS_H_
#define VELORA_CHANNELS_SERIAL_SETTINGS_H_

#include <cstdint>
#include <string>

#include "channels/serial_device.h"
#include "runtime/str_desc.h"

namespace velora {

// The rates a default is chosen from, by item number.
inline constexpr char kSerialBaudList[] = "115200,57600,38400,19200,9600,4800,2400,1200";
inline constexpr uint16_t kSerialDefaultRateItem = 5;  // 9600
inline constexpr char kSerialParityLetters[] = "EMNOS";

// The full specification of a port text, upper-cased: "com2" with item 2 gives
// "COM2:57600,N,8,1", "COM1:9600" gives "COM1:9600,N,8,1", a text with its settings
// ("COM1:4800,E,7,2") is kept as it is. Not a port ("COM10", "LPT1", a host name):
// the empty string. A copy on the scratch stack.
StrDesc SerialSpec(StrDesc text, uint16_t default_item);

// A specification cut at its first ':' outside quotes. `device` is the name with
// its ':' ("COM1:"), `settings` what follows; both views into the text. False when
// the text has no ':'.
bool SerialSplit(StrDesc spec, StrDesc* device, StrDesc* settings);

// True when the settings' second item starts with a parity letter (either case):
// the least a specification must have to be tried.
bool SerialHasParity(StrDesc settings);

// The settings as numbers: the rate from the first item (decimal, blanks around it
// allowed), the parity letter upper-cased, the data bits from the third item's
// first digit, two stop bits when the fourth item starts with "2". False when the
// rate is not a number or the data bits are missing; whether the line can run so is
// for the device to say.
bool SerialParseSettings(StrDesc settings, SerialSettings* out);

// The native path of the device a port name stands for ("COM3:" or "COM3"): the
// value of VELORA_COM3, else "/dev/ttyS2". Empty when the name is no "COMn".
std::string SerialDevicePath(StrDesc device);

}  // namespace velora

#endif  // VELORA_CHANNELS_SERIAL_SETTINGS_H_
