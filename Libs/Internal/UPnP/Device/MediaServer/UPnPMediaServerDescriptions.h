// The MediaServer device description template and the nine service descriptions (SCPDs), each
// with its optional parts. Optional parts stand in "%@" slots; every list ends with an empty entry
// (null text, null tag, length 0), and the n-th "%@" of a template belongs to the n-th entry.
#pragma once

struct UPnPMediaServerTemplate {
  const char* mText;
  int mLength;
  const char* const* mOptional;      // the optional blocks or fragments
  const char* const* mOptionalName;  // their tags
  const int* mOptionalLength;        // their lengths
  int mOptionalCount;                // entries before the empty one
};

// The device description: %key% fields (filled per request) and six service slots tagged
// ":basicmanagement", ":configurationmanagement", ":energymanagement", ":srs", ":msregistrar", ":srsext".
const UPnPMediaServerTemplate* UPnPMediaServer_GetDeviceDescriptionTemplate();

// The SCPD of a service by its short name ("ContentDirectory" ...), or null for an unknown name.
const UPnPMediaServerTemplate* UPnPMediaServer_GetServiceDescription(const char* aServiceName);
