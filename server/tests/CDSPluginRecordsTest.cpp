/*
 * Pins down who owns what among the plug-in records: objects, their property and resource lists,
 * resource infos, query infos and browse responses. The tests build records through their New
 * functions, read fields directly and tags through getters, then release them through the matching
 * Delete functions. A resource info acts as the template for resources, which either copy its tags
 * or take over its list. Resources belong to their list and the list to its object, so deleting
 * the outermost owner ends the whole chain and pointers kept to inner records must not be used
 * afterwards.
 */
#include <gtest/gtest.h>

#include "CDSPluginRecords.h"
#include "yrDLNAProtocolInfo.h"

namespace {

// Returns std::string so that EXPECT_EQ compares text; two plain character pointers would be
// compared by address.
std::string Tag(const yrPropertyList* aList, const char* aTag) { return CDSTag_GetString(aList, aTag); }

TEST(CDSPluginRecordsTest, NewObjectAndMissingTags) {
  CDSObject* theObject = CDSObject_New();
  ASSERT_NE(nullptr, theObject);
  EXPECT_EQ(0xFFFFFFFFu, theObject->mChildCount);
  EXPECT_EQ(1u, theObject->mFlags);
  EXPECT_EQ(0u, theObject->mDLNAManagedFlags);
  ASSERT_NE(nullptr, theObject->mPropertyList);
  ASSERT_NE(nullptr, theObject->mResourceList);
  EXPECT_EQ(nullptr, theObject->mResourceList->mFirstResource);
  EXPECT_EQ("", Tag(theObject->mPropertyList, kCDSTag_Title));
  EXPECT_EQ(0u, CDSTag_GetUInt32(theObject->mPropertyList, kCDSTag_TrackNumber));
  EXPECT_EQ(0u, CDSTag_GetUInt64(theObject->mPropertyList, kCDSTag_ObjectUpdateID));

  // The number becomes part of two tag names: with 3, the name is stored under "?n3" and the value
  // under "?v3".
  AddExtraObjectProperty(theObject, 3, "rating", "5");
  EXPECT_EQ("rating", Tag(theObject->mPropertyList, "?n3"));
  EXPECT_EQ("5", Tag(theObject->mPropertyList, "?v3"));
  CDSObject_Delete(theObject);
  CDSObject_Delete(nullptr);
}

// Resources are prepended and carry deep copies of the info's tags, protocol-info object included.
TEST(CDSPluginRecordsTest, ResourcesPrependAndCopyTheirTags) {
  CDSObject* theObject = CDSObject_New();
  CDSRPResourceInfo* theInfo = CDSRPResourceInfo_New(nullptr);
  CDSResource* theResources[3];
  for (int i = 0; i < 3; ++i) {
    yrPropertyList_SetString(theInfo->mPropertyList, kCDSTag_URI, std::to_string(i).c_str());
    // The property list takes over the new protocol info, so nothing here deletes it. Using i as
    // the mode exposes shared tags: without copies, all three resources could not show their own
    // 0, 1 and 2.
    CDSTag_SetProtocolInfo(theInfo->mPropertyList, yrDLNAProtocolInfo_NewEmpty(i));
    theResources[i] = CDSResource_New(theObject->mResourceList, theInfo);
  }
  CDSResource* r = theObject->mResourceList->mFirstResource;
  // Walks from newest to oldest, 2, 1, 0, so the list must end exactly after three steps.
  for (int i = 2; i >= 0; --i, r = r->mNextResource) {
    ASSERT_EQ(theResources[i], r);
    EXPECT_EQ(std::to_string(i), Tag(r->mPropertyList, kCDSTag_URI));
    ASSERT_NE(nullptr, CDSTag_GetProtocolInfo(r->mPropertyList));
    EXPECT_EQ(i, CDSTag_GetProtocolInfo(r->mPropertyList)->mMode);
  }
  EXPECT_EQ(nullptr, r);

  // Removing the middle entry turns 2, 1, 0 into 2, 0.
  CDSResourceList_DeleteResource(theObject->mResourceList, theResources[1]);
  EXPECT_EQ(theResources[0], theResources[2]->mNextResource);
  CDSResourceList_DeleteResource(theObject->mResourceList, nullptr);

  // The copy holds everything; deleting the emptied source frees nothing of it.
  CDSObject* theCopy = CDSObject_Steal(theObject);
  ASSERT_NE(nullptr, theCopy);
  EXPECT_EQ(nullptr, theObject->mPropertyList);
  CDSObject_Delete(theObject);
  // The same node, not an equal one: stealing moves the lists, so earlier pointers to resources
  // stay valid.
  EXPECT_EQ(theResources[2], theCopy->mResourceList->mFirstResource);
  CDSObject_Delete(theCopy);
  CDSRPResourceInfo_Delete(theInfo);
}

// A resource may take the info's own list: no copy, and the info is left with an empty list that still
// works. A copy of an info, or a reset one, never carries the caller's leave to take it.
TEST(CDSPluginRecordsTest, ResourceTakesTheInfosList) {
  CDSResourceList* theList = CDSResourceList_New();
  CDSRPResourceInfo* theInfo = CDSRPResourceInfo_New(nullptr);
  yrPropertyList_SetString(theInfo->mPropertyList, kCDSTag_URI, "a");
  CDSTag_SetProtocolInfo(theInfo->mPropertyList, yrDLNAProtocolInfo_NewEmpty(3));
  // Set before duplicating, so a 0 in the copy shows that the flag is cleared there and not
  // carried over.
  theInfo->mfListToLastResource = 1;
  CDSRPResourceInfo* theCopy = CDSRPResourceInfo_Duplicate(theInfo);
  EXPECT_EQ(0, theCopy->mfListToLastResource);

  yrPropertyList* const theOld = theInfo->mPropertyList;
  // Must come before the taking call, which empties the info's list. The flag is already 1 here,
  // yet this function still copies.
  CDSResource* theCopied = CDSResource_New(theList, theInfo);
  CDSResource* theTaken = CDSResource_NewTakingList(theList, theInfo);
  ASSERT_NE(nullptr, theTaken);
  EXPECT_EQ(theTaken, theList->mFirstResource);
  EXPECT_EQ(theCopied, theTaken->mNextResource);
  EXPECT_EQ(theOld, theTaken->mPropertyList);
  ASSERT_NE(nullptr, CDSTag_GetProtocolInfo(theTaken->mPropertyList));
  EXPECT_EQ(3, CDSTag_GetProtocolInfo(theTaken->mPropertyList)->mMode);
  ASSERT_NE(nullptr, theInfo->mPropertyList);
  EXPECT_EQ(0u, yrPropertyList_GetCount(theInfo->mPropertyList));
  // Writing "b" to the replacement list must leave "a" in both resources.
  EXPECT_EQ(1, yrPropertyList_SetString(theInfo->mPropertyList, kCDSTag_URI, "b"));
  EXPECT_EQ("a", Tag(theCopied->mPropertyList, kCDSTag_URI));
  EXPECT_EQ("a", Tag(theTaken->mPropertyList, kCDSTag_URI));

  // Without an info there is nothing to take: an empty resource, as CDSResource_New makes.
  CDSResource* theBare = CDSResource_NewTakingList(theList, nullptr);
  ASSERT_NE(nullptr, theBare);
  EXPECT_EQ(0u, yrPropertyList_GetCount(theBare->mPropertyList));

  CDSRPResourceInfo_Reset(theInfo);
  EXPECT_EQ(0, theInfo->mfListToLastResource);
  // Frees all three resources, including the taken list; the info can still be deleted because it
  // now holds a different list.
  CDSResourceList_Delete(theList);
  CDSRPResourceInfo_Delete(theInfo);
  CDSRPResourceInfo_Delete(theCopy);
}

TEST(CDSPluginRecordsTest, ResourceInfoAllIPAndReset) {
  CDSQueryInfo* theQuery = CDSQueryInfo_New();
  // Set before the info is created, since the info derives its all-IP flag from the query at that
  // point.
  theQuery->mFilterInfo = CDSFilter_AllIP;
  CDSRPResourceInfo* theInfo = CDSRPResourceInfo_New(theQuery);
  EXPECT_EQ(1, theInfo->mfGenerateAllIP);
  EXPECT_EQ(kGenerateURI_None, theInfo->mGenerateURIMode);
  theInfo->mIPInfo.mFromAddress = 7;
  theInfo->mGenerateURIMode = kGenerateURI_HTTP;
  // Larger than 32 bits can hold: a truncated size would read back as 705032704.
  yrPropertyList_SetUInt64(theInfo->mPropertyList, kCDSTag_MediaSize, 5000000000ull);

  CDSRPResourceInfo* theCopy = CDSRPResourceInfo_Duplicate(theInfo);
  // Reset drops the tags and the URI mode but keeps the address and the all-IP flag. The duplicate
  // made beforehand keeps its own values.
  CDSRPResourceInfo_Reset(theInfo);
  EXPECT_EQ(0u, yrPropertyList_GetCount(theInfo->mPropertyList));
  EXPECT_EQ(kGenerateURI_None, theInfo->mGenerateURIMode);
  EXPECT_EQ(7u, theInfo->mIPInfo.mFromAddress);
  EXPECT_EQ(1, theInfo->mfGenerateAllIP);
  EXPECT_EQ(5000000000ull, CDSTag_GetUInt64(theCopy->mPropertyList, kCDSTag_MediaSize));
  EXPECT_EQ(kGenerateURI_HTTP, theCopy->mGenerateURIMode);

  CDSRPResourceInfo* theBare = CDSRPResourceInfo_New(nullptr);
  EXPECT_EQ(0, theBare->mfGenerateAllIP);
  // The cast gives the null entry the same type as the others, which the braced list needs to
  // deduce its element type.
  for (CDSRPResourceInfo* i : {theInfo, theCopy, theBare, static_cast<CDSRPResourceInfo*>(nullptr)})
    CDSRPResourceInfo_Delete(i);
  CDSQueryInfo_Delete(theQuery);
  CDSQueryInfo_Delete(nullptr);
}

TEST(CDSPluginRecordsTest, LocalBrowseResponseFreesItsObjects) {
  CDSLocalBrowseQueryResponse* theResponse = CDSLocalBrowseQueryResponse_New();
  ASSERT_NE(nullptr, theResponse->mResponseArray);
  // No pointer to these objects is kept, so the response is their only owner and has to free them
  // along with its array.
  for (int i = 0; i < 3; ++i) yrArray_Append(theResponse->mResponseArray, CDSObject_New());
  EXPECT_EQ(3u, yrArray_GetCount(theResponse->mResponseArray));
  CDSLocalBrowseQueryResponse_Delete(theResponse);
  CDSLocalBrowseQueryResponse_Delete(nullptr);

  // Lives on the stack, so its defaults come from its constructor and no Delete call is needed.
  CDSRPRequestInfo theRequest;
  EXPECT_FLOAT_EQ(1.0f, theRequest.mPlaySpeed);
  EXPECT_NE(nullptr, theRequest.mExtraPacketHeader);
  EXPECT_TRUE(theRequest.mUserAgent.IsEmpty());
}

}  // namespace
