// The names of signature check outcomes, the same on every system.
#include "platform/signature_verify.h"

namespace meterload {

const char* SignatureCheckName(SignatureCheck check)
{
    switch (check) {
    case SignatureCheck::Valid: return "valid";
    case SignatureCheck::Invalid: return "invalid";
    case SignatureCheck::BadKey: return "bad key";
    case SignatureCheck::Unavailable: return "unavailable";
    }
    return "unknown";
}

}  // namespace meterload
