// In-place XML parser and XML text escaping.
//
// ILibParseXML lists every start and end tag of the text in document order; nodes point into the
// caller's buffer, which must outlive them. An empty element "<a/>" gives a start node followed by an
// end node, exactly like "<a></a>". ILibProcessXMLNodeList then pairs the tags and links the tree:
//   Parent  the enclosing start tag (null at the top level)
//   Peer    the next sibling start tag (null for the last one and for every end tag)
//   Next    the next node in document order: for a start tag, its first child's start tag, or its own
//           end tag when it has no child element. Walking Next visits every tag in document order.
// Comments, processing instructions, the document type and CDATA sections make no nodes.
#pragma once

struct ILibXMLNode {
  char* Name;  // local name, without namespace prefix
  int NameLength;
  char* NSTag;  // namespace prefix, or null
  int NSLength;
  int StartTag;  // 1 start tag, 0 end tag
  int EmptyTag;  // 1 for both nodes of a self-closing element
  struct ILibXMLNode* Next;
  struct ILibXMLNode* Parent;
  struct ILibXMLNode* Peer;
  struct ILibXMLNode* ClosingTag;   // on a start tag, after processing
  struct ILibXMLNode* StartingTag;  // on an end tag, after processing
  char* mTagStart;  // '<' of the tag
  char* mTagEnd;    // just after its '>'
  char* mAttributesStart;  // after the name, within a start tag
  int mAttributesLength;
};

struct ILibXMLAttribute {
  char* Name;  // local name
  int NameLength;
  char* Prefix;  // namespace prefix, or null
  int PrefixLength;
  char* Value;  // between the quotes, not unescaped
  int ValueLength;
  struct ILibXMLAttribute* Next;
};

// Null when the text holds no tag or a tag, comment or section is not closed.
struct ILibXMLNode* ILibParseXML(char* aBuffer, int anOffset, int aLength);
// 0 when every start tag has its matching end tag (same prefix and name, properly nested).
int ILibProcessXMLNodeList(struct ILibXMLNode* aNodeList);
void ILibDestructXMLNodeList(struct ILibXMLNode* aNodeList);
// Text between a processed start tag and its end tag: *aStart points to it; returns its length
// (0 for an empty element; 0 and *aStart null when the node is not a paired start tag).
int ILibReadInnerXML(struct ILibXMLNode* aNode, char** aStart);
// Attributes of a start tag in document order; null when none.
struct ILibXMLAttribute* ILibGetXMLAttributes(struct ILibXMLNode* aNode);
void ILibDestructXMLAttributeList(struct ILibXMLAttribute* anAttributes);

// Escaping of & < > " ' as entity references; whatever XML cannot hold becomes U+FFFD (ILibXMLEscape.h).
// The Buffer forms take a counted text, NULs included.
int ILibXmlEscapeLength(const char* aText);
int ILibXmlBufferEscapeLength(const char* aBuffer, int aLength);
// Writes the escaped text and a NUL into anOut (ILibXmlEscapeLength + 1 bytes); returns its length.
int ILibXmlEscape(char* anOut, const char* aText);
int ILibXmlBufferEscape(char* anOut, const char* aBuffer, int aLength);
// Resolves the five entities and numeric references (&#NN; &#xHH;, written as UTF-8) in place in a
// NUL-terminated text; anything else is left as it stands. Returns the new length.
int ILibInPlaceXmlUnEscape(char* aText);

// Checks the SOAP body of an action that takes no arguments: 0 when it is an Envelope holding a Body
// holding the action element with no child element; 501 when the body is not well-formed XML; 402 when
// the Envelope, the Body or the action element is missing or the action element has arguments.
int ILibUPnP_RequestHasNoParameters(char* aBody, int anOffset, int aLength, const char* anActionName,
                                    int anActionNameLength = -1);
