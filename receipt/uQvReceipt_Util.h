#pragma once
// krptUtil: the XML toolbox of every reader and writer of the system. Typed reads of a named
// direct child element with fixed defaults and fixed error texts, element building, the codecs of
// the receipt vocabulary and two text transformations. Stateless; everything is static.
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "base/Currency.h"
#include "base/QvDate.h"
#include "receipt/uQvReceipt_Types.h"

class krptUtil {
public:
  krptUtil() = delete;

  // Parse options for the documents this system reads: pugixml's defaults, except that an element
  // whose only text is blanks keeps it, so a description of blanks reads back as written. The typed
  // accessors and the decoders read blanks-only text as empty, as before.
  static constexpr unsigned int kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

  // Element lookups mean the first direct child element with exactly that name. A missing element
  // gives the default; an element whose text does not convert raises EQvError with
  // "Error in processing node <name> as <type>." + CR LF + the conversion's message.
  static std::string GetNodeValueAsString(pugi::xml_node aParentNode, std::string_view aNodeName);
  static int32_t GetNodeValueAsInteger(pugi::xml_node aParentNode, std::string_view aNodeName);
  static Currency GetNodeValueAsCurrency(pugi::xml_node aParentNode, std::string_view aNodeName);
  static bool GetNodeValueAsBoolean(pugi::xml_node aParentNode, std::string_view aNodeName, bool aDefaultValue);
  static TDateTime GetNodeValueAsDate(pugi::xml_node aParentNode, std::string_view aNodeName);
  static TDateTime GetNodeValueAsDateTime(pugi::xml_node aParentNode, std::string_view aNodeName);
  // As GetNodeValueAsDateTime, but 0 instead of any error.
  static TDateTime TryGetNodeValueAsDateTime(pugi::xml_node aParentNode, std::string_view aNodeName);
  // The attribute on the node itself; "" when absent.
  static std::string GetAttributeValueAsString(pugi::xml_node aNode, std::string_view aAttrName);

  static bool HasNode(pugi::xml_node aParentNode, std::string_view aNodeName);
  // Appends a new element with that text (empty text: empty element) and returns it.
  static pugi::xml_node AddNode(pugi::xml_node aParentNode, std::string_view aNodeName, std::string_view aNodeValue);
  // The document as UTF-8 text: indented by aIndent with pugi::format_default, or on one line
  // with pugi::format_raw. The one place documents become strings.
  static std::string SaveDocument(const pugi::xml_document& aDocument, const char* aIndent = "",
                                  unsigned int aFormat = pugi::format_raw);

  // First direct child element with that name (a null node when there is none).
  static pugi::xml_node FindChild(pugi::xml_node aParentNode, std::string_view aNodeName);
  // Text of an element: its text and CDATA children joined; "" when it has none. An element that
  // holds child elements has no single text and raises EQvError.
  static std::string NodeText(pugi::xml_node aNode);

  // Decoders compare the lower-cased input; unknown spellings raise "<Kind> <lower-cased> is invalid"
  // unless the codec has a fallback.
  static qvReceiptLineType DecodeLineType(std::string_view aText);
  static qvReceiptType DecodeReceiptType(std::string_view aText);
  static qvReceiptPaymentType DecodePaymentType(std::string_view aText);
  static qvReceiptTaxType DecodeTaxType(std::string_view aText);
  static qvReceiptCustomerIdType DecodeCustomerIdType(std::string_view aText);
  static qvReceiptReferenceType DecodeReferenceType(std::string_view aText);
  static qvReceiptLineAttribute DecodeLineAttribute(std::string_view aText);
  static qvReceiptMessageLineAlignment DecodeAlignment(std::string_view aText);
  static qvReceiptMessageBarcodeType DecodeBarcodeType(std::string_view aText);
  static qvReceiptMessageLineEffect DecodeEffect(std::string_view aText);
  static qvReceiptMessageLineEffectSet DecodeEffects(std::string_view aText);
  static qvReceiptMessageImageSource DecodeImageSource(std::string_view aText);
  static qvEJReportType DecodeEJReportType(std::string_view aText);
  static qvEJReportDestination DecodeEJReportDestination(std::string_view aText);
  static qvEJFilesRequestType DecodeEJRequestType(std::string_view aText);

  static std::string EncodeLineType(qvReceiptLineType aValue);
  static std::string EncodeReceiptType(qvReceiptType aValue);
  static std::string EncodePaymentType(qvReceiptPaymentType aValue);
  static std::string EncodeTaxType(qvReceiptTaxType aValue);
  static std::string EncodeCustomerIdType(qvReceiptCustomerIdType aValue);
  static std::string EncodeReferenceType(qvReceiptReferenceType aValue);
  static std::string EncodeAlignment(qvReceiptMessageLineAlignment aValue);
  static std::string EncodeBarcodeType(qvReceiptMessageBarcodeType aValue);
  static std::string EncodeEffect(qvReceiptMessageLineEffect aValue);
  static std::string EncodeEffects(qvReceiptMessageLineEffectSet aValue);
  static std::string EncodeImageSource(qvReceiptMessageImageSource aValue);

  // Printable 7-bit form for printers without accented characters; keeps the length in UTF-16
  // units once "TOTALE" has become "TOT.".
  static std::string NormalizeText(std::string_view aText);
  // For the charset "gr" (any case) re-reads every text of the subtree as Windows-1253 (Greek),
  // from its bytes in the system's ANSI code page. Any other charset leaves the texts exactly as
  // they are. Attributes stay.
  static void ChangeXMLEncoding(pugi::xml_node aNode, std::string_view aCharset);
};
