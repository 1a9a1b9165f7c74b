#pragma once
/* The C boundary of an OPOS fiscal printer control library: what the Linux fiscal printer channel
 * loads in place of the control object Windows creates by its name. A control library exports the
 * three functions below under these names; the channel calls each control object from one thread
 * at a time.
 *
 * The channel finds the library by name: the file named by the environment variable
 * QV_OPOS_CONTROL (a path, or a bare name looked up beside the driver library and then on the
 * loader's path), else OPOS.FiscalPrinter.so beside the driver library or on the loader's path.
 *
 * A call names a method or property of the OPOS fiscal printer control as OPOS spells it
 * ("PrintRecItem", "DeviceEnabled") and passes its arguments as values; a method answers its OPOS
 * result code as a long. Amounts are the OPOS currency (a 64-bit count of ten-thousandths); texts
 * are UTF-8 and NUL-terminated. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this boundary; a library built for another is not used. */
#define QV_OPOS_CONTROL_VERSION 1

typedef struct QvOposControl QvOposControl;

typedef enum QvOposValueKind {
  QV_OPOS_LONG = 0,
  QV_OPOS_BOOL = 1,     /* in Long: 0 or 1 */
  QV_OPOS_CURRENCY = 2, /* in Currency */
  QV_OPOS_STRING = 3    /* in Text */
} QvOposValueKind;

typedef enum QvOposInvokeKind {
  QV_OPOS_METHOD = 0,       /* aResult: the OPOS result code (a long) */
  QV_OPOS_PROPERTY_GET = 1, /* no arguments; aResult: the value */
  QV_OPOS_PROPERTY_PUT = 2  /* one argument, the new value; aResult untouched */
} QvOposInvokeKind;

typedef struct QvOposValue {
  int32_t Kind; /* QvOposValueKind */
  /* By reference (the OPOS "in-out" and "out" parameters): the control writes its value back. */
  int32_t ByRef;
  int32_t Long;
  int64_t Currency;
  /* A text the control writes (a result, a by-reference argument, the reason of a failure) is
   * its own and stays valid until the next call on the same control object. */
  const char* Text;
} QvOposValue;

/* The version the library was built with (QV_OPOS_CONTROL_VERSION) and a new control object,
 * closed; NULL when none can be made. */
typedef QvOposControl* (*QvOposControlCreateFn)(int32_t* aVersion);
/* 0 when the call was made: its answer is in aResult. Nonzero when the control broke down or does
 * not know aName: aResult->Text then says why (the channel raises it as the control's error). */
typedef int32_t (*QvOposControlInvokeFn)(QvOposControl* aControl, const char* aName, int32_t aInvokeKind,
                                         QvOposValue* aArgs, int32_t aArgCount, QvOposValue* aResult);
/* Frees the control object (closing the device first when it is still open). */
typedef void (*QvOposControlDestroyFn)(QvOposControl* aControl);

#define QV_OPOS_CONTROL_CREATE "QvOposControlCreate"
#define QV_OPOS_CONTROL_INVOKE "QvOposControlInvoke"
#define QV_OPOS_CONTROL_DESTROY "QvOposControlDestroy"

#ifdef __cplusplus
}
#endif
