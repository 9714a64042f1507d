#include "yrHTTPRedirectStream.h"

yrHTTPRedirectStream::yrHTTPRedirectStream(const yrCString& aURI, const yrCString& aMimeType)
    : mfRedirectLocal(aURI.StartsWith("file://")), mRedirectURI(aURI) {
  (void)mLength;
  mMimeType = aMimeType;
}

yrStreamingStatus yrHTTPRedirectStream::SeekBytes(yruint64 aPosition) {
  return aPosition == 0 ? kyrStreamingStatus_NoError : kyrStreamingStatus_ReadError;
}

yrStreamingStatus yrHTTPRedirectStream::PullGet(uint8_t* /*aBuffer*/, uint32_t* aSize, bool /*afExact*/) {
  if (aSize != nullptr) *aSize = 0;
  // Interruption is reported ahead of end of stream, so a stopped reader can tell it from a normal
  // end.
  return IsInterrupted() ? kyrStreamingStatus_Interrupted : kyrStreamingStatus_EOS;
}

yrStreamingStatus yrHTTPRedirectStream::PullTake(uint8_t** aBuffer, uint32_t* aSize, bool /*afExact*/) {
  if (aBuffer != nullptr) *aBuffer = nullptr;
  if (aSize != nullptr) *aSize = 0;
  return IsInterrupted() ? kyrStreamingStatus_Interrupted : kyrStreamingStatus_EOS;
}

yrStreamingStatus yrHTTPRedirectStream::PullRelease(uint8_t* /*aBuffer*/, uint32_t /*aSize*/) {
  return kyrStreamingStatus_NoError;
}
