// VISA codes and attributes that the simulator answers beyond those MeterLoad
// itself uses (link/visa_types.h), with values from the published standard.
#pragma once

#include "link/visa_types.h"
#include "link/zq6140_usb_ids.h"

namespace visa_surface {

using namespace visa;  // NOLINT: the VISA names read best unqualified here

// Each error code is written as unsigned hex and cast, so that as a signed ViStatus it comes out
// negative, which is how VISA tells errors apart from completion codes; the warning and success
// codes below stay positive and need no cast.
constexpr ViStatus VI_ERROR_RSRC_BUSY = static_cast<ViStatus>(0xBFFF0072UL);
constexpr ViStatus VI_ERROR_INV_ACC_MODE = static_cast<ViStatus>(0xBFFF0013UL);
constexpr ViStatus VI_ERROR_NSUP_ATTR_STATE = static_cast<ViStatus>(0xBFFF001EUL);
constexpr ViStatus VI_ERROR_ATTR_READONLY = static_cast<ViStatus>(0xBFFF001FUL);
constexpr ViStatus VI_ERROR_INV_FMT = static_cast<ViStatus>(0xBFFF003FUL);
constexpr ViStatus VI_ERROR_NSUP_FMT = static_cast<ViStatus>(0xBFFF0041UL);
constexpr ViStatus VI_ERROR_NSUP_OPER = static_cast<ViStatus>(0xBFFF0067UL);
constexpr ViStatus VI_ERROR_USER_BUF = static_cast<ViStatus>(0xBFFF0071UL);
constexpr ViStatus VI_ERROR_INV_PARAMETER = static_cast<ViStatus>(0xBFFF0078UL);
constexpr ViStatus VI_WARN_UNKNOWN_STATUS = 0x3FFF0085L;
constexpr ViStatus VI_WARN_NULL_OBJECT = 0x3FFF0082L;
constexpr ViStatus VI_SUCCESS_EVENT_DIS = 0x3FFF0003L;
constexpr ViStatus VI_SUCCESS_QUEUE_EMPTY = 0x3FFF0004L;

// Attribute identifiers that viSetAttribute in visa_exports.cpp sorts into settable, read-only or
// range-checked; none of them is a status, so they share the visa_surface namespace with the codes
// above without conflict.
constexpr ViAttr VI_ATTR_RSRC_CLASS = 0xBFFF0001UL;
constexpr ViAttr VI_ATTR_RSRC_NAME = 0xBFFF0002UL;
constexpr ViAttr VI_ATTR_RSRC_IMPL_VERSION = 0x3FFF0003UL;
constexpr ViAttr VI_ATTR_RSRC_LOCK_STATE = 0x3FFF0004UL;
constexpr ViAttr VI_ATTR_SEND_END_EN = 0x3FFF0016UL;
constexpr ViAttr VI_ATTR_TERMCHAR = 0x3FFF0018UL;
constexpr ViAttr VI_ATTR_IO_PROT = 0x3FFF001CUL;
constexpr ViAttr VI_ATTR_SUPPRESS_END_EN = 0x3FFF0036UL;
constexpr ViAttr VI_ATTR_TERMCHAR_EN = 0x3FFF0038UL;
constexpr ViAttr VI_ATTR_MANF_NAME = 0xBFFF0072UL;
constexpr ViAttr VI_ATTR_MODEL_NAME = 0xBFFF0077UL;
constexpr ViAttr VI_ATTR_MANF_ID = 0x3FFF00D9UL;
constexpr ViAttr VI_ATTR_MODEL_CODE = 0x3FFF00DFUL;
constexpr ViAttr VI_ATTR_INTF_INST_NAME = 0xBFFF00E9UL;
constexpr ViAttr VI_ATTR_RSRC_SPEC_VERSION = 0x3FFF0170UL;
constexpr ViAttr VI_ATTR_INTF_TYPE = 0x3FFF0171UL;
constexpr ViAttr VI_ATTR_RSRC_MANF_NAME = 0xBFFF0174UL;
constexpr ViAttr VI_ATTR_RSRC_MANF_ID = 0x3FFF0175UL;
constexpr ViAttr VI_ATTR_INTF_NUM = 0x3FFF0176UL;
constexpr ViAttr VI_ATTR_USB_SERIAL_NUM = 0xBFFF01A0UL;
constexpr ViAttr VI_ATTR_USB_INTFC_NUM = 0x3FFF01A1UL;
constexpr ViAttr VI_ATTR_USB_PROTOCOL = 0x3FFF01A7UL;

// The value reported for VI_ATTR_INTF_TYPE on an instrument session, naming USB as the interface.
constexpr ViUInt16 VI_INTF_USB = 7;
// All bits set: a timeout value that stands for waiting without limit, not a count of
// milliseconds.
constexpr ViUInt32 VI_TMO_INFINITE = 0xFFFFFFFFUL;
// Default timeout, in milliseconds.
constexpr ViUInt32 kDefaultTimeoutMs = 2000;

// Taken from the link layer's USB identifiers rather than repeated here, so the simulated device
// always carries the same vendor and product numbers that MeterLoad itself looks for.
constexpr ViUInt16 kVendorId = meterload::kZq6140VendorId;
constexpr ViUInt16 kProductId = meterload::kZq6140ProductId;

}  // namespace visa_surface
