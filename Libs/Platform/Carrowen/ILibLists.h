// Linked lists, queues and string-keyed hash trees of the UPnP stack layer.
// Every container has its own lock for callers that share it between threads; the operations
// themselves do not lock.
#pragma once

#include <stddef.h>

struct ILibLinkedList;
typedef struct ILibLinkedList ILibLinkedList;
struct ILibLinkedListNode;
typedef struct ILibLinkedListNode ILibLinkedListNode;

ILibLinkedList* ILibLinkedList_Create(void);
// Frees the list and its nodes, not the data. A null list is harmless.
void ILibLinkedList_Destroy(ILibLinkedList* aList);
ILibLinkedListNode* ILibLinkedList_AddTail(ILibLinkedList* aList, void* aData);
ILibLinkedListNode* ILibLinkedList_AddHead(ILibLinkedList* aList, void* aData);
ILibLinkedListNode* ILibLinkedList_GetNode_Head(ILibLinkedList* aList);
ILibLinkedListNode* ILibLinkedList_GetNode_Tail(ILibLinkedList* aList);
ILibLinkedListNode* ILibLinkedList_GetNextNode(ILibLinkedListNode* aNode);
ILibLinkedListNode* ILibLinkedList_GetPreviousNode(ILibLinkedListNode* aNode);
void* ILibLinkedList_GetDataFromNode(ILibLinkedListNode* aNode);
// Removes the node and returns the one after it.
ILibLinkedListNode* ILibLinkedList_Remove(ILibLinkedListNode* aNode);
// Removes the first node holding aData; 1 when one was found.
int ILibLinkedList_RemoveData(ILibLinkedList* aList, void* aData);
int ILibLinkedList_GetCount(ILibLinkedList* aList);
void ILibLinkedList_Lock(ILibLinkedList* aList);
void ILibLinkedList_UnLock(ILibLinkedList* aList);

// A queue is a linked list used first-in first-out, so the list walk works on it too.
typedef ILibLinkedList ILibQueue;
ILibQueue* ILibQueue_Create(void);
void ILibQueue_Destroy(ILibQueue* aQueue);
void ILibQueue_EnQueue(ILibQueue* aQueue, void* aData);
void* ILibQueue_DeQueue(ILibQueue* aQueue);
void* ILibQueue_PeekQueue(ILibQueue* aQueue);
int ILibQueue_IsEmpty(ILibQueue* aQueue);
int ILibQueue_GetCount(ILibQueue* aQueue);
void ILibQueue_Lock(ILibQueue* aQueue);
void ILibQueue_UnLock(ILibQueue* aQueue);

// String-keyed table (keys are copied; length counts, no terminator needed).
struct ILibHashTree;
typedef struct ILibHashTree ILibHashTree;
ILibHashTree* ILibInitHashTree(void);
void ILibDestroyHashTree(ILibHashTree* aTree);
void ILibHashTree_Lock(ILibHashTree* aTree);
void ILibHashTree_UnLock(ILibHashTree* aTree);
void ILibAddEntry(ILibHashTree* aTree, const char* aKey, int aKeyLength, void* aValue);
void* ILibGetEntry(ILibHashTree* aTree, const char* aKey, int aKeyLength);
int ILibHasEntry(ILibHashTree* aTree, const char* aKey, int aKeyLength);
void ILibDeleteEntry(ILibHashTree* aTree, const char* aKey, int aKeyLength);
int ILibHashTree_GetCount(ILibHashTree* aTree);
