/*
 * Provides a doubly linked list, a first-in first-out queue that is the same list under other
 * names, and a table from strings to pointers. The containers hold plain data pointers and never
 * free what these point to. Operations do not lock, so threads sharing a container must bracket
 * their calls, including whole walks over nodes, with its Lock and UnLock functions. Most
 * functions accept a null container and then do nothing or return null or zero.
 */
#include "ILibLists.h"

#include <map>
#include <mutex>
#include <string>

struct ILibLinkedListNode {
  void* mData;
  ILibLinkedListNode* mNext;
  ILibLinkedListNode* mPrevious;
  // The owning list, which lets ILibLinkedList_Remove fix head, tail and count from the node
  // alone.
  ILibLinkedList* mList;
};

struct ILibLinkedList {
  // Head and tail are both null exactly when the list is empty; adding and removing must keep them
  // in step with mCount.
  ILibLinkedListNode* mHead = nullptr;
  ILibLinkedListNode* mTail = nullptr;
  int mCount = 0;
  // Recursive, so a thread that already holds the lock may take it again; each lock call needs its
  // own unlock.
  std::recursive_mutex mMutex;
};

ILibLinkedList* ILibLinkedList_Create(void) { return new ILibLinkedList(); }

void ILibLinkedList_Destroy(ILibLinkedList* aList)
{
  if (aList == nullptr)
    return;
  ILibLinkedListNode* theNode = aList->mHead;
  while (theNode != nullptr) {
    // Read before the delete, since the node's memory is gone afterwards.
    ILibLinkedListNode* theNext = theNode->mNext;
    delete theNode;
    theNode = theNext;
  }
  delete aList;
}

ILibLinkedListNode* ILibLinkedList_AddTail(ILibLinkedList* aList, void* aData)
{
  if (aList == nullptr)
    return nullptr;
  ILibLinkedListNode* theNode = new ILibLinkedListNode{aData, nullptr, aList->mTail, aList};
  // In an empty list there is no tail to link from, so the new node becomes the head as well.
  if (aList->mTail != nullptr)
    aList->mTail->mNext = theNode;
  else
    aList->mHead = theNode;
  aList->mTail = theNode;
  ++aList->mCount;
  return theNode;
}

ILibLinkedListNode* ILibLinkedList_AddHead(ILibLinkedList* aList, void* aData)
{
  if (aList == nullptr)
    return nullptr;
  ILibLinkedListNode* theNode = new ILibLinkedListNode{aData, aList->mHead, nullptr, aList};
  if (aList->mHead != nullptr)
    aList->mHead->mPrevious = theNode;
  else
    aList->mTail = theNode;
  aList->mHead = theNode;
  ++aList->mCount;
  return theNode;
}

ILibLinkedListNode* ILibLinkedList_GetNode_Head(ILibLinkedList* aList) { return aList ? aList->mHead : nullptr; }
ILibLinkedListNode* ILibLinkedList_GetNode_Tail(ILibLinkedList* aList) { return aList ? aList->mTail : nullptr; }
ILibLinkedListNode* ILibLinkedList_GetNextNode(ILibLinkedListNode* aNode) { return aNode ? aNode->mNext : nullptr; }
ILibLinkedListNode* ILibLinkedList_GetPreviousNode(ILibLinkedListNode* aNode)
{
  return aNode ? aNode->mPrevious : nullptr;
}
void* ILibLinkedList_GetDataFromNode(ILibLinkedListNode* aNode) { return aNode ? aNode->mData : nullptr; }

// Unlinks and frees the node. To remove nodes during a walk, continue from the returned successor,
// as aNode is invalid afterwards; null means the tail was removed.
ILibLinkedListNode* ILibLinkedList_Remove(ILibLinkedListNode* aNode)
{
  if (aNode == nullptr)
    return nullptr;
  ILibLinkedList* theList = aNode->mList;
  ILibLinkedListNode* theNext = aNode->mNext;
  if (aNode->mPrevious != nullptr)
    aNode->mPrevious->mNext = aNode->mNext;
  else
    theList->mHead = aNode->mNext;
  if (aNode->mNext != nullptr)
    aNode->mNext->mPrevious = aNode->mPrevious;
  else
    theList->mTail = aNode->mPrevious;
  --theList->mCount;
  delete aNode;
  return theNext;
}

int ILibLinkedList_RemoveData(ILibLinkedList* aList, void* aData)
{
  for (ILibLinkedListNode* theNode = ILibLinkedList_GetNode_Head(aList); theNode != nullptr; theNode = theNode->mNext)
    if (theNode->mData == aData) {
      ILibLinkedList_Remove(theNode);
      // Has to return at once: theNode is freed, and the loop step would read its mNext.
      return 1;
    }
  return 0;
}

int ILibLinkedList_GetCount(ILibLinkedList* aList) { return aList ? aList->mCount : 0; }
void ILibLinkedList_Lock(ILibLinkedList* aList)
{
  if (aList)
    aList->mMutex.lock();
}
void ILibLinkedList_UnLock(ILibLinkedList* aList)
{
  if (aList)
    aList->mMutex.unlock();
}

ILibQueue* ILibQueue_Create(void) { return ILibLinkedList_Create(); }
void ILibQueue_Destroy(ILibQueue* aQueue) { ILibLinkedList_Destroy(aQueue); }
void ILibQueue_EnQueue(ILibQueue* aQueue, void* aData) { ILibLinkedList_AddTail(aQueue, aData); }
// Null is returned for an empty queue and also for a stored null pointer; ask ILibQueue_IsEmpty
// first if null data can occur.
void* ILibQueue_DeQueue(ILibQueue* aQueue)
{
  ILibLinkedListNode* theHead = ILibLinkedList_GetNode_Head(aQueue);
  if (theHead == nullptr)
    return nullptr;
  // Fetched first, because removing the node frees it.
  void* theData = theHead->mData;
  ILibLinkedList_Remove(theHead);
  return theData;
}
void* ILibQueue_PeekQueue(ILibQueue* aQueue) { return ILibLinkedList_GetDataFromNode(ILibLinkedList_GetNode_Head(aQueue)); }
// A null queue counts as empty, since its count is 0.
int ILibQueue_IsEmpty(ILibQueue* aQueue) { return ILibLinkedList_GetCount(aQueue) == 0 ? 1 : 0; }
int ILibQueue_GetCount(ILibQueue* aQueue) { return ILibLinkedList_GetCount(aQueue); }
void ILibQueue_Lock(ILibQueue* aQueue) { ILibLinkedList_Lock(aQueue); }
void ILibQueue_UnLock(ILibQueue* aQueue) { ILibLinkedList_UnLock(aQueue); }

struct ILibHashTree {
  std::map<std::string, void*> mEntries;
  std::recursive_mutex mMutex;
};

// Builds the map key from the given length, so keys may contain zero bytes and need no terminator.
// A null key or a length of 0 or less yields the empty key, so all such calls share one entry.
static std::string sKey(const char* aKey, int aKeyLength)
{
  if (aKey == nullptr || aKeyLength <= 0)
    return std::string();
  return std::string(aKey, (size_t)aKeyLength);
}

ILibHashTree* ILibInitHashTree(void) { return new ILibHashTree(); }
void ILibDestroyHashTree(ILibHashTree* aTree) { delete aTree; }
void ILibHashTree_Lock(ILibHashTree* aTree)
{
  if (aTree)
    aTree->mMutex.lock();
}
void ILibHashTree_UnLock(ILibHashTree* aTree)
{
  if (aTree)
    aTree->mMutex.unlock();
}
void ILibAddEntry(ILibHashTree* aTree, const char* aKey, int aKeyLength, void* aValue)
{
  // An existing key gets its value replaced; the old pointer is neither freed nor reported, so
  // fetch it first if it owns memory.
  if (aTree)
    aTree->mEntries[sKey(aKey, aKeyLength)] = aValue;
}
void* ILibGetEntry(ILibHashTree* aTree, const char* aKey, int aKeyLength)
{
  if (aTree == nullptr)
    return nullptr;
  // Uses find rather than the index operator, which would insert a null entry for a missing key.
  auto theIt = aTree->mEntries.find(sKey(aKey, aKeyLength));
  return theIt == aTree->mEntries.end() ? nullptr : theIt->second;
}
// Tells a key stored with a null value from a missing one; ILibGetEntry returns null for both.
int ILibHasEntry(ILibHashTree* aTree, const char* aKey, int aKeyLength)
{
  return (aTree && aTree->mEntries.count(sKey(aKey, aKeyLength))) ? 1 : 0;
}
void ILibDeleteEntry(ILibHashTree* aTree, const char* aKey, int aKeyLength)
{
  if (aTree)
    aTree->mEntries.erase(sKey(aKey, aKeyLength));
}
int ILibHashTree_GetCount(ILibHashTree* aTree) { return aTree ? (int)aTree->mEntries.size() : 0; }
