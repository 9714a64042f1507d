// Random (version 4) UUIDs.
#include "yrUUID.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <random>

namespace {

bool ReadRandom(uint8_t* aBytes, size_t aSize) {
  int theFile = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (theFile < 0) return false;
  size_t theDone = 0;
  // A read may deliver fewer bytes than asked for, so the loop collects them until the buffer is
  // full. An interrupted read is repeated; another error or an end of file leaves theDone short,
  // and the result is false.
  while (theDone < aSize) {
    ssize_t theCount = read(theFile, aBytes + theDone, aSize - theDone);
    if (theCount < 0 && errno == EINTR) continue;
    if (theCount <= 0) break;
    theDone += static_cast<size_t>(theCount);
  }
  close(theFile);
  return theDone == aSize;
}

}  // namespace

yrCString yrUUID_New() {
  uint8_t theBytes[16];
  if (!ReadRandom(theBytes, sizeof theBytes)) {
    std::random_device theDevice;
    // Writes all 16 bytes again, including those a partial read may have filled.
    for (uint8_t& theByte : theBytes) theByte = static_cast<uint8_t>(theDevice());
  }
  // The mask keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B.
  theBytes[6] = static_cast<uint8_t>((theBytes[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10, so this byte's first hex digit is 8, 9, a or b: 0xFF becomes 0xBF.
  theBytes[8] = static_cast<uint8_t>((theBytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return yrCString::MakeFormat(
      "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", theBytes[0], theBytes[1], theBytes[2],
      theBytes[3], theBytes[4], theBytes[5], theBytes[6], theBytes[7], theBytes[8], theBytes[9], theBytes[10],
      theBytes[11], theBytes[12], theBytes[13], theBytes[14], theBytes[15]);
}

bool yrUUID_IsValid(const char* aText) {
  if (aText == nullptr) return false;
  // A shorter text fails at its terminator, which is neither "-" nor a hex digit, so nothing
  // behind it is read.
  for (int i = 0; i < 36; ++i) {
    char c = aText[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return aText[36] == '\0';
}
