#pragma once
// Unit uQvReceipt: the receipt model (kReceipt, its lines, taxes, payments and message lines;
// kNFReceipt), its XML formats, and krptUtil, the XML accessors and codecs every document uses.
#include "receipt/uQvReceipt_Types.h"
#include "receipt/uQvReceipt_Util.h"
#include "receipt/uQvReceipt_Lists.h"
#include "receipt/uQvReceipt_Lines.h"
#include "receipt/uQvReceipt_Messages.h"
#include "receipt/uQvReceipt_Receipt.h"
