/*
 * Turns the byte ranges named in HTTP headers into a range type and a queue of start and length
 * pairs. ParseHeaderField fills both for downloads. The sender then works on GetCurrentRange and
 * calls CurrentRangeComplete to move on, until that reports an empty queue. The type has to be
 * looked at before the queue, because a list that fails at a later item leaves the earlier ones
 * queued. The content-range class reads an upload's header into the same queue, but its entry
 * holds an end index, so the length methods do not apply to it.
 */
#include "yrHTTPRangeRequester.h"

#include <string.h>

#include <vector>

#include "PravellLog.h"
#include "yrConvert.h"

namespace {

// Pieces of aText split at every aDelimiter (at least one piece).
std::vector<yrCString> Split(const yrCString& aText, char aDelimiter) {
  // Empty pieces are kept: "-5" gives "" and "5", which is how a range without a start is
  // recognised, and an empty text gives one empty piece.
  std::vector<yrCString> thePieces;
  size_t theStart = 0;
  for (;;) {
    size_t theAt = aText.Find(aDelimiter, theStart);
    if (theAt == yrCString::npos) {
      thePieces.push_back(aText.SubString(theStart));
      return thePieces;
    }
    thePieces.push_back(aText.SubString(theStart, theAt - theStart));
    theStart = theAt + 1;
  }
}

bool ParseDecimal(const yrCString& aText, yruint64* aValue) {
  return yrULongLong_SetFromNString(*aValue, aText.c_str(), aText.GetLength());
}

// Names match without regard to case and the first match wins. A null request is treated like one
// without the field.
const packetheader_field_node* FindField(const packetheader* aRequest, const char* aName) {
  if (aRequest == nullptr || aName == nullptr) return nullptr;
  int theLength = static_cast<int>(strlen(aName));
  for (const packetheader_field_node* theField = aRequest->FirstField; theField != nullptr;
       theField = theField->NextField) {
    if (ILibStringEqualsNoCase(theField->Field, theField->FieldLength, aName, theLength)) return theField;
  }
  return nullptr;
}

yrCString FieldValue(const packetheader_field_node* aField) {
  // Missing data or a length of zero or less gives an empty value instead of a read through a null
  // pointer.
  yrCString theValue(aField->FieldData != nullptr ? aField->FieldData : "",
                     aField->FieldData != nullptr && aField->FieldDataLength > 0 ? static_cast<size_t>(aField->FieldDataLength) : 0);
  return theValue.Trim();
}

}  // namespace

yrHTTPRangeRequester::yrHTTPRangeRequester(const yruint64& aContentSize)
    : mQueue(ILibQueue_Create()), mContentSize(aContentSize), mHTTPClearRangeRequester(nullptr) {}

yrHTTPRangeRequester::yrHTTPRangeRequester(const packetheader* aRequest, const yruint64& aContentSize,
                                           yrHTTPRangeRequester* aClearRangeRequester)
    : mQueue(ILibQueue_Create()), mContentSize(aContentSize), mHTTPClearRangeRequester(aClearRangeRequester) {
  ParseHeaderField(aRequest, "RANGE");
  // The second field counts only when RANGE is absent; a malformed RANGE is still "specified" and
  // stays an error. The queue is emptied first because the absent field has queued the whole
  // content, which would otherwise be sent in addition.
  if (!mfRangeSpecified) {
    EmptyQueue();
    ParseHeaderField(aRequest, "availableSeekRange.dlna.org");
  }
}

yrHTTPRangeRequester::yrHTTPRangeRequester(const packetheader* /*aRequest*/, yrRangeRequestType aType,
                                           yrHTTPRangeRequester* aClearRangeRequester)
    : mQueue(ILibQueue_Create()), mContentSize(0), mHTTPClearRangeRequester(aClearRangeRequester) {
  // Nothing is parsed here: the type is given and the queue stays empty for the caller or a
  // derived class to fill.
  mRangeType = aType;
}

yrHTTPRangeRequester::~yrHTTPRangeRequester() {
  // The queue holds plain pointers, so the ranges are deleted before the queue itself. The clear
  // range requester is owned as well.
  EmptyQueue();
  ILibQueue_Destroy(mQueue);
  mQueue = nullptr;
  delete mHTTPClearRangeRequester;
  mHTTPClearRangeRequester = nullptr;
}

void yrHTTPRangeRequester::EmptyQueue() {
  while (!ILibQueue_IsEmpty(mQueue)) delete static_cast<yrByteRangeRequest*>(ILibQueue_DeQueue(mQueue));
}

void yrHTTPRangeRequester::EnQueue(yruint64 aStart, yruint64 aLeft) {
  yrByteRangeRequest* theRange = new yrByteRangeRequest();
  theRange->mStartIndex = aStart;
  theRange->mBytesLeft = aLeft;
  ILibQueue_EnQueue(mQueue, theRange);
}

yruint64 yrHTTPRangeRequester::GetContentLength() const {
  yruint64 theLength = 0;
  for (ILibLinkedListNode* theNode = ILibLinkedList_GetNode_Head(mQueue); theNode != nullptr;
       theNode = ILibLinkedList_GetNextNode(theNode)) {
    const yrByteRangeRequest* theRange = static_cast<const yrByteRangeRequest*>(ILibLinkedList_GetDataFromNode(theNode));
    // kyruint64_max stands for an unknown length: one such range makes the sum unknown, and a sum
    // that would overflow is reported the same way.
    if (theRange->mBytesLeft == kyruint64_max || theLength > kyruint64_max - theRange->mBytesLeft) return kyruint64_max;
    theLength += theRange->mBytesLeft;
  }
  return theLength;
}

void yrHTTPRangeRequester::ParseHeaderField(const packetheader* aRequest, const char* aFieldName) {
  // Reset on entry because the constructor may run this twice, for two different fields.
  mfRangeSpecified = false;
  const packetheader_field_node* theField = FindField(aRequest, aFieldName);
  if (theField == nullptr) {
    EnQueue(0, mContentSize);
    mRangeType = kyrRangeRequest_All;
    yrLogDebug(kPravellLogModule, "yrHTTPRangeRequester: No %s found in the header, (theRangeRequest->mBytesLeft=%llu)\n",
               aFieldName, static_cast<unsigned long long>(mContentSize));
    return;
  }
  mfRangeSpecified = true;
  yrCString theValue = FieldValue(theField);
  std::vector<yrCString> theTokens = Split(theValue, '=');
  bool theBytesForm = theTokens.size() >= 2 && theTokens[0].Equals("bytes", true);
  // A time seek value may carry bytes too: "npt=10-20 bytes=100-199" splits at "=" into "npt",
  // "10-20 bytes" and "100-199", and the last piece is the byte range.
  bool theNptForm = theTokens.size() >= 2 && theTokens[0].Equals("npt", true) && theValue.FindNoCase("bytes") != yrCString::npos;
  if (!theBytesForm && !theNptForm) {
    mRangeType = kyrRangeRequest_Invalid;
    return;
  }
  std::vector<yrCString> theItems = Split(theTokens.back(), ',');
  mRangeType = theItems.size() == 1 ? kyrRangeRequest_Partial : kyrRangeRequest_Multipart;
  for (yrCString theItem : theItems) {
    theItem.Trim();
    yruint64 theStart = 0;
    yruint64 theLeft = 0;
    std::vector<yrCString> theParts = Split(theItem, '-');
    if (theParts.size() < 2) {
      mRangeType = kyrRangeRequest_Invalid;
    } else {
      yrCString theFirst = theParts.front().Trim();
      yrCString theLast = theParts.back().Trim();
      bool theSuffix = theFirst.IsEmpty();
      if (theSuffix) {
        theStart = kyruint64_max;
      } else if (!ParseDecimal(theFirst, &theStart)) {
        mRangeType = kyrRangeRequest_Invalid;
      } else if (theStart >= mContentSize) {
        // The last valid start is the size minus one, so with empty content no start can be
        // satisfied.
        mRangeType = kyrRangeRequest_NotSatisfiable;
      }
      // An error found in the start must not be overwritten by the result for the end.
      if (mRangeType != kyrRangeRequest_NotSatisfiable && mRangeType != kyrRangeRequest_Invalid) {
        if (!theLast.IsEmpty()) {
          yruint64 theEnd = 0;
          if (!ParseDecimal(theLast, &theEnd)) {
            mRangeType = kyrRangeRequest_NotSatisfiable;
          } else if (theSuffix) {
            // Suffix ranges are not served.
            mRangeType = kyrRangeRequest_Invalid;
          } else if (theEnd < theStart) {
            mRangeType = kyrRangeRequest_Invalid;
          } else {
            mRangeType = kyrRangeRequest_Partial;
            // The end is inclusive and cut to the content: of 1000 bytes, "100-199" gives 100
            // bytes and "900-2000" gives the last 100.
            theLeft = theEnd >= mContentSize ? mContentSize - theStart : theEnd - theStart + 1;
          }
        } else if (theSuffix) {
          mRangeType = kyrRangeRequest_Invalid;
        } else {
          // An open end runs to the end of the content: "900-" of 1000 bytes leaves 100.
          theLeft = mContentSize - theStart;
        }
      }
    }
    // The first bad item ends the parse and its type stands for the whole header.
    if (mRangeType == kyrRangeRequest_NotSatisfiable || mRangeType == kyrRangeRequest_Invalid ||
        mRangeType == kyrRangeRequest_All) {
      break;
    }
    EnQueue(theStart, theLeft);
  }
}

yrByteRangeRequest* yrHTTPRangeRequester::GetCurrentRange() const {
  return static_cast<yrByteRangeRequest*>(ILibQueue_PeekQueue(mQueue));
}

// Gives the index of the range's last byte, not a count: start 100 with 100 bytes left gives 199.
// No range, an unknown start or length, or no bytes left gives kyruint64_max.
yruint64 yrHTTPRangeRequester::GetCurrentRangeSize() const {
  if (mRangeType == kyrRangeRequest_NotSatisfiable || mRangeType == kyrRangeRequest_Invalid) {
    _yrAssert("(mRangeType != kyrRangeRequest_NotSatisfiable) && (mRangeType != kyrRangeRequest_Invalid)", __FILE__,
              __LINE__);
  }
  const yrByteRangeRequest* theRange = GetCurrentRange();
  if (theRange == nullptr || theRange->mStartIndex == kyruint64_max) return kyruint64_max;
  if (theRange->mBytesLeft == kyruint64_max || theRange->mBytesLeft == 0) return kyruint64_max;
  return theRange->mStartIndex + theRange->mBytesLeft - 1;
}

// Deletes the finished range, so a pointer from GetCurrentRange must not be used afterwards. True
// means that no range is left to send.
bool yrHTTPRangeRequester::CurrentRangeComplete() {
  yrLogDebug(kPravellLogModule, "yrHTTPRangeRequester::CurrentRangeComplete\n");
  delete static_cast<yrByteRangeRequest*>(ILibQueue_DeQueue(mQueue));
  return ILibQueue_IsEmpty(mQueue) != 0;
}

int yrHTTPRangeRequester::GetRangeCount() const { return ILibQueue_GetCount(mQueue); }

void yrHTTPRangeRequester::KeepFirstRangeOnly() {
  if (ILibQueue_GetCount(mQueue) <= 1) return;
  // The first range is taken out before the rest is deleted and then put back; it is the same
  // object, so a pointer to it stays valid.
  yrByteRangeRequest* theFirst = static_cast<yrByteRangeRequest*>(ILibQueue_DeQueue(mQueue));
  EmptyQueue();
  ILibQueue_EnQueue(mQueue, theFirst);
}

yrHTTPContentRangeRequester::yrHTTPContentRangeRequester(const packetheader* aRequest, const yruint64& aContentSize)
    : yrHTTPRangeRequester(aContentSize) {
  const packetheader_field_node* theLengthField = FindField(aRequest, "CONTENT-LENGTH");
  // A length that cannot be parsed is kept as unknown; an absent field leaves the member's initial
  // value.
  if (theLengthField != nullptr && !ParseDecimal(FieldValue(theLengthField), &mContentLength)) {
    mContentLength = kyruint64_max;
  }
  const packetheader_field_node* theField = FindField(aRequest, "CONTENT-RANGE");
  if (theField == nullptr) {
    mRangeType = kyrRangeRequest_All;
    return;
  }
  mfRangeSpecified = true;
  // "bytes 0-99/200" is taken apart at the space, then at the dash, then at the slash; a piece too
  // many or too few at any step makes it Invalid.
  std::vector<yrCString> theTokens = Split(FieldValue(theField), ' ');
  if (theTokens.size() != 2 || !theTokens[0].Equals("bytes", true)) {
    mRangeType = kyrRangeRequest_Invalid;
    return;
  }
  std::vector<yrCString> theBounds = Split(theTokens[1], '-');
  if (theBounds.size() != 2) {
    mRangeType = kyrRangeRequest_Invalid;
    return;
  }
  std::vector<yrCString> theEndAndTotal = Split(theBounds[1], '/');
  if (theEndAndTotal.size() != 2 || theEndAndTotal[1].IsEmpty()) {
    mRangeType = kyrRangeRequest_Invalid;
    return;
  }
  yruint64 theTotal = 0;
  // An upload has to state its total: "*" or an unreadable number is refused as NotSatisfiable.
  if (theEndAndTotal[1] == "*" || !ParseDecimal(theEndAndTotal[1], &theTotal)) {
    mRangeType = kyrRangeRequest_NotSatisfiable;
    return;
  }
  // From here on the member holds the size of the whole resource, 200 in "bytes 0-99/200", in
  // place of the CONTENT-LENGTH value.
  mContentLength = theTotal;
  yruint64 theStart = 0;
  yruint64 theEnd = 0;
  // Both bounds are inclusive indexes, so each must be below the total: "0-199/200" passes and
  // "0-200/200" does not.
  if (!ParseDecimal(theBounds[0], &theStart) || theStart >= theTotal || !ParseDecimal(theEndAndTotal[0], &theEnd) ||
      theEnd >= theTotal) {
    mRangeType = kyrRangeRequest_NotSatisfiable;
    return;
  }
  if (theEnd < theStart) {
    mRangeType = kyrRangeRequest_Invalid;
    return;
  }
  mRangeType = kyrRangeRequest_Partial;
  // Here "left" carries the end index as the client gave it (the upload side reads the start only).
  EnQueue(theStart, theEnd);
}
