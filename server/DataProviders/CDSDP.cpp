// The common part of the data providers and their manager.
#include "CDSDP.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include "CDSCallbacks.h"
#include "CDSDP_HTTP_File.h"
#include "CDSDP_HTTP_Redirect.h"
#include "ContentDirectoryServer.h"
#include "ILibPacket.h"
#include "yrBase64.h"
#include "yrLog.h"
#include "yrMD5.h"
#include "yrMemory.h"
#include "yrPropertyList.h"
#include "yrURI.h"

namespace {

const int kLogModule = 1;

// Header text is counted, not NUL-terminated, so the lengths must agree before the bytes are
// compared. That keeps the compare inside the field and makes it a whole-name match. A negative
// length is rejected before the cast, which would turn it into a huge size.
bool FieldNameIs(const packetheader_field_node* aField, const char* aName, bool afIgnoreCase) {
  const size_t theLength = strlen(aName);
  if (aField->FieldLength < 0 || static_cast<size_t>(aField->FieldLength) != theLength) return false;
  return afIgnoreCase ? strncasecmp(aField->Field, aName, theLength) == 0 : strncmp(aField->Field, aName, theLength) == 0;
}

// The first matching field wins. The result points into the header's own list and lives no longer
// than the header. A null header reads like an absent field, so GetPlaySpeed then answers 1.0.
const packetheader_field_node* FindField(const packetheader* aHeader, const char* aName, bool afIgnoreCase) {
  if (aHeader == nullptr) return nullptr;
  for (const packetheader_field_node* f = aHeader->FirstField; f != nullptr; f = f->NextField)
    if (FieldNameIs(f, aName, afIgnoreCase)) return f;
  return nullptr;
}

}  // namespace

// --- URI helpers ---------------------------------------------------------------------------------------

bool CDSDPURI::GetQueryValue(const yrURI& anURI, const char* aKey, yrCString& aValue) {
  return anURI.GetQueryValue(aKey, &aValue);
}

yrCString CDSDPURI::Unescape(const char* aText) { return yrURI_Unescape(aText); }

namespace {
yrCString Escaped(const char* aText, bool afWholeURI) {
  std::string theResult;
  // The pieces are not NUL-terminated, so each is appended with its size: "a b" arrives as "a",
  // "%20", "b". Null text yields no piece and so an empty string.
  CDSDPURI::EscapeInto(aText, [&theResult](const char* aData, size_t aSize) { theResult.append(aData, aSize); }, afWholeURI);
  return yrCString(theResult);
}
}  // namespace

yrCString CDSDPURI::Escape(const char* aText) { return Escaped(aText, false); }

yrCString CDSDPURI::EscapeURI(const char* aURI) { return Escaped(aURI, true); }

// "1/2" gives 0.5 and "-3" gives -3. With "1/2/3" the split is at the first slash, so the
// denominator "2/3" fails the digit check. On failure *aValue is left untouched.
bool CDSDPURI::ParseFraction(const char* aText, float* aValue) {
  if (aText == nullptr) return false;
  const char* theSlash = strchr(aText, '/');
  auto theNumber = [](const char* aBegin, const char* anEnd, double* aResult) {
    // The empty range catches "/2" and "1/"; a part longer than 32 characters is refused too.
    if (aBegin == anEnd || anEnd - aBegin > 32) return false;
    const std::string theText(aBegin, anEnd);
    const char* p = theText.c_str();
    if (*p == '-' || *p == '+') ++p;
    bool fDigit = false, fDot = false;
    // Checked by hand because strtod alone would also take "1e5", "0x10", "inf" or leading blanks,
    // and would ignore trailing text.
    for (; *p != '\0'; ++p) {
      if (*p >= '0' && *p <= '9') {
        fDigit = true;
      } else if (*p == '.' && !fDot) {
        fDot = true;
      } else {
        return false;
      }
    }
    // A sign or a dot alone, such as "-" or ".", passes the loop but is no number.
    if (!fDigit) return false;
    *aResult = strtod(theText.c_str(), nullptr);
    return true;
  };
  // The denominator stays 1 when there is no slash, so one division serves both forms.
  double theNumerator = 0, theDenominator = 1;
  const char* theEnd = aText + strlen(aText);
  if (!theNumber(aText, theSlash != nullptr ? theSlash : theEnd, &theNumerator)) return false;
  if (theSlash != nullptr && (!theNumber(theSlash + 1, theEnd, &theDenominator) || theDenominator == 0)) return false;
  *aValue = static_cast<float>(theNumerator / theDenominator);
  return true;
}

// --- CDSDP ------------------------------------------------------------------------------------------------

CDSDP::CDSDP(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironmentInfo, const char* anID)
    : mCDS(aCDS), mEnvironmentInfo(anEnvironmentInfo), mID(anID) {}

void* CDSDP::GetTransferList(uint32_t, uint32_t, uint32_t* aNumReturned) {
  if (aNumReturned != nullptr) *aNumReturned = 0;
  return nullptr;
}

bool CDSDP::IsURIUnlocked(const yrURI& anURI) const {
  if (anURI.GetPath().IsEmpty() || anURI.GetQuery().IsEmpty()) return true;
  yrCString theLock;
  if (!CDSDPURI::GetQueryValue(anURI, "lock", theLock)) return true;
  // A copy: the PIN may change on another thread while the request is checked.
  std::unique_ptr<char, void (*)(void*)> thePinCopy(yrPropertyList_CopyString(mEnvironmentInfo, "PinCode"), &yrFree);
  const char* thePin = thePinCopy ? thePinCopy.get() : "";
  std::string theDecoded;
  // The size must be checked before the memcmp below, which reads a full digest from the decoded
  // bytes.
  if (!yrBase64_Decode(theLock.c_str(), theLock.GetLength(), theDecoded) || theDecoded.size() != kyrMD5_DigestSize)
    return false;
  yrMD5Context theContext;
  yrMD5_Init(&theContext);
  const yrCString& thePath = anURI.GetPath();
  // Paths arrive without their leading slash, but the digest covers it: "tmr/I/AM2/5.mp3" is
  // hashed as "/tmr/I/AM2/5.mp3" followed by the PIN. GetAt(0) has a character to read because an
  // empty path returned earlier.
  if (thePath.GetAt(0) != '/') yrMD5_Update(&theContext, "/", 1);
  yrMD5_Update(&theContext, thePath.c_str(), thePath.GetLength());
  yrMD5_Update(&theContext, thePin, strlen(thePin));
  uint8_t theDigest[kyrMD5_DigestSize];
  yrMD5_Final(&theContext, theDigest);
  return memcmp(theDigest, theDecoded.data(), kyrMD5_DigestSize) == 0;
}

bool CDSDP::IsRequestingLocalFile(CDSRPRequestInfo* aRequest, const yrURI&, const packetheader* aHeader) const {
  // Only an answer of exactly 1 counts as local. The header field is then matched with its exact
  // case, and its value is not looked at.
  if (aRequest == nullptr || CDS_IsQueryFromLocalAddress(&aRequest->mIPInfo) != 1) return false;
  return FindField(aHeader, "getLocalLocation", false) != nullptr;
}

int CDSDP::GetRequestMethod(const packetheader* aHeader) const {
  if (aHeader == nullptr || aHeader->Directive == nullptr) return kCDSDP_Method_Unknown;
  struct Method {
    const char* mName;
    int mCode;
  };
  static constexpr Method kMethods[] = {{"GET", kCDSDP_Method_GET}, {"HEAD", kCDSDP_Method_HEAD}, {"POST", kCDSDP_Method_POST}};
  for (const Method& theMethod : kMethods) {
    const size_t theLength = strlen(theMethod.mName);
    // Case is ignored, but the length must fit, so "GETS" is not taken for GET.
    if (aHeader->DirectiveLength == static_cast<int>(theLength) && strncasecmp(aHeader->Directive, theMethod.mName, theLength) == 0)
      return theMethod.mCode;
  }
  return kCDSDP_Method_Unknown;
}

yrCString CDSDP::GetUnescapedURIWithoutQueryAndFragment(const yrURI& anURI) {
  // Resource URIs go out percent-encoded (an album "The Album" as "The%20Album"): the plug-ins see the
  // path as they wrote it. A NUL byte is in no published path; its escape stays as it came.
  const yrCString& thePath = anURI.GetPath();
  const yrCString theUnescaped = CDSDPURI::Unescape(thePath.c_str());
  // The fallback is the whole escaped path, not a partly decoded one: "a%20b%00" comes back
  // unchanged.
  return theUnescaped.Find('\0') == yrCString::npos ? theUnescaped : thePath;
}

float CDSDP::GetPlaySpeed(const packetheader* aHeader) {
  const packetheader_field_node* theField = FindField(aHeader, "PlaySpeed.dlna.org", true);
  if (theField == nullptr) return 1.0f;
  const std::string theValue(theField->FieldData, static_cast<size_t>(theField->FieldDataLength > 0 ? theField->FieldDataLength : 0));
  const size_t theEqual = theValue.find('=');
  // The key must be exactly "speed" in lower case with no blank around it; "Speed=1" gives 0.
  if (theEqual == std::string::npos || theValue.compare(0, theEqual, "speed") != 0) return 0.0f;
  float theSpeed = 0.0f;
  // "speed=1/2" gives 0.5. A malformed value such as "speed=1/0" gives 0, which callers cannot
  // tell from "speed=0".
  if (!CDSDPURI::ParseFraction(theValue.c_str() + theEqual + 1, &theSpeed)) return 0.0f;
  return theSpeed;
}

// Only the presence of the field counts; its range is not parsed here.
bool CDSDP::HasTimeSeek(const packetheader* aHeader) { return FindField(aHeader, "TimeSeekRange.dlna.org", true) != nullptr; }

// --- CDSDPManager -----------------------------------------------------------------------------------------

CDSDPManager::CDSDPManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironmentInfo)
    : mCDS(aCDS), mEnvironmentInfo(anEnvironmentInfo) {}

CDSDPManager::~CDSDPManager() = default;

// The manager's list owns the provider from here on and deletes it with the manager. IDs are not
// checked for duplicates.
void CDSDPManager::Add(CDSDP* aProvider) { mDPList.emplace_back(aProvider); }

// Searches in the order of adding, so the first of two equal IDs is found. The pointer is
// borrowed; the manager keeps ownership.
CDSDP* CDSDPManager::Get(const char* anID) {
  if (anID == nullptr) return nullptr;
  for (const auto& theProvider : mDPList)
    if (theProvider && theProvider->GetID().Compare(anID) == 0) return theProvider.get();
  return nullptr;
}

void CDSDPManager::InstallDefaults() { CDSDPManager_Default_Install(mCDS, mEnvironmentInfo); }

void CDSDPManager::Start() {
  for (const auto& theProvider : mDPList) {
    if (!theProvider) continue;
    // Execute runs only after a successful Setup. A provider that fails stays in the list, where
    // Get still finds it, and the others start regardless.
    if (theProvider->Setup() == 0) {
      theProvider->Execute();
    } else {
      yrLogError(kLogModule, "Data provider '%s' failed to set up\n", theProvider->GetID().c_str());
    }
  }
}

void CDSDPManager::Stop() {
  // Providers whose Setup failed are terminated too, so Terminate must cope with one that never
  // started, as CDSDP_HTTP does with its thread flag.
  for (const auto& theProvider : mDPList)
    if (theProvider) theProvider->Terminate();
}

void CDSDPManager_Default_Install(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironmentInfo) {
  // The providers go to the manager the server hands out, not to the one InstallDefaults was
  // called on, so the server must already hold its manager. With none, or one of another type,
  // nothing is installed.
  CDSDPManager* theManager = aCDS != nullptr ? dynamic_cast<CDSDPManager*>(aCDS->GetCDSDPManager()) : nullptr;
  if (theManager == nullptr) return;
  theManager->Add(new CDSDP_HTTP_File(aCDS, anEnvironmentInfo, "dp/http/file"));
  theManager->Add(new CDSDP_HTTP_Redirect(aCDS, anEnvironmentInfo, "dp/http/redirect"));
}
