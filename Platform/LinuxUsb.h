#pragma once
// The Linux USB-bulk backend over libusb-1.0 (createLinuxUsbBackend). The
// matching and endpoint choice are pure functions on a plain description of
// an interface, so they are tested without a device.
//
// Pipes: the boards' interface names its endpoints by pipe number. Pipe 1 is
// the interface's first bulk IN endpoint and pipe 2 its first bulk OUT
// endpoint, in descriptor order, whatever their addresses.

#include <cstdint>
#include <vector>

#include "Platform/UsbBackend.h"

namespace tessaly::platform::linuxusb {

struct EndpointDescription {
  std::uint8_t address = 0;        // bEndpointAddress (bit 7 set: IN)
  std::uint8_t attributes = 0;     // bmAttributes (bits 0-1: transfer type, 2 = bulk)
  std::uint16_t maxPacketSize = 0; // wMaxPacketSize
};

// One interface (alternate setting 0) of a device's active configuration.
struct InterfaceDescription {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint8_t configurationValue = 0;  // bConfigurationValue of the active configuration
  std::uint8_t interfaceNumber = 0;     // bInterfaceNumber
  std::vector<EndpointDescription> endpoints;
};

enum class InterfaceMatch {
  NoMatch,             // another device, configuration or interface
  WrongEndpointCount,  // the boards' interface, but not the endpoints it must have
  Match,
};

InterfaceMatch matchUsbInterface(const UsbMatchRule& rule, const InterfaceDescription& interface);

// Index into interface.endpoints of a pipe (1 read, 2 write), or -1.
int endpointIndexForPipe(const InterfaceDescription& interface, int pipe);

}  // namespace tessaly::platform::linuxusb
