// The type an item is listed and served with: the type stored when its file was indexed, under the name
// renderers take for it now, unless the user's MimeTypes.ini has a line for the item's extension. Applied
// when the item is listed and when it is served, so that stored rows follow without a rescan; the stored
// type itself stays what the parsers found (seekers and thumbnails go by it).
#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct yrPropertyList yrPropertyList;

class TamarelMimeTypes {
public:
  // No lines of the user's: stored types are only renamed.
  TamarelMimeTypes() = default;
  // With the [MimeTypes] lines of "MimeTypes.ini" in the environment's configuration directories.
  explicit TamarelMimeTypes(const yrPropertyList* anEnvironment);

  // The type for a stored type and the item's format extension ("fe", compared without case): aStored
  // itself, or a text of this object's or of the program's.
  const char* Served(const char* aStored, const char* anExtension) const;

  // The user's lines: extension in lower case, type.
  const std::vector<std::pair<std::string, std::string>>& GetLines() const { return mLines; }

private:
  std::vector<std::pair<std::string, std::string>> mLines;
};
