#pragma once
// Message lines (text, barcode, image) of kReceipt and kNFReceipt. A line has at most one owner:
// a receipt (Owner), a non-fiscal receipt (NFOwner), or neither when built for direct printing.
#include <cstdint>
#include <string>

#include "receipt/uQvReceipt_Lists.h"
#include "receipt/uQvReceipt_Types.h"

class kReceipt;
class kNFReceipt;

class kReceiptMessageLine {
public:
  kReceiptMessageLine() = default;
  explicit kReceiptMessageLine(kReceipt* aOwner) : fOwner(aOwner) {}
  explicit kReceiptMessageLine(kNFReceipt* aNFOwner) : fNFOwner(aNFOwner) {}
  kReceiptMessageLine(const kReceiptMessageLine&) = delete;
  kReceiptMessageLine& operator=(const kReceiptMessageLine&) = delete;
  virtual ~kReceiptMessageLine() = default;

  // The Value as handed out (text lines normalise it, see there).
  virtual std::string GetValue() const { return fValue; }

  kReceipt* fOwner = nullptr;      // non-owning
  kNFReceipt* fNFOwner = nullptr;  // non-owning
  qvReceiptMessageLineAlignment fAlignment = la_none;
  std::string fValue;  // as stored; writers write this
};

class kReceiptMessageTextLine : public kReceiptMessageLine {
public:
  using kReceiptMessageLine::kReceiptMessageLine;
  // Stored text when the owner (either kind) supports special characters, else NormalizeText of it.
  std::string GetValue() const override;

  qvReceiptSection fSection = rs_lead;
  int32_t fSize = 0;
  qvReceiptMessageLineEffectSet fEffects;
};

class kReceiptMessageBarcodeLine : public kReceiptMessageLine {
public:
  using kReceiptMessageLine::kReceiptMessageLine;

  qvReceiptSection fSection = rs_lead;
  qvReceiptMessageBarcodeType fBarcodeType = bt_EAN13;
  bool fHRI = false;
  int32_t fQRCodeMinVersion = 0;
};

// Value holds the image's file path or resource name.
class kReceiptMessageImageLine : public kReceiptMessageLine {
public:
  using kReceiptMessageLine::kReceiptMessageLine;

  qvReceiptSection fSection = rs_lead;
  qvReceiptMessageImageSource fSource = is_Resource;
};

class kReceiptMessageLines : public kOwningList<kReceiptMessageLine> {};
