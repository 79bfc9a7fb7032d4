// The nine VISA functions MeterLoad binds. A variant of the library built
// with VISA_WITHOUT_<name> leaves that one out.
#include "visa_surface/export_macros.h"
#include "visa_surface/formatted_io.h"
#include "visa_surface/guest_call.h"
#include "visa_surface/resource_expression.h"
#include "visa_surface/visa_backend.h"

#include <cstdarg>
#include <cstring>

using namespace visa_surface;  // NOLINT: this file only forwards to the backend

namespace {

// Copies at most VI_FIND_BUFLEN - 1 characters and always writes a terminating zero, so the
// caller's buffer must hold VI_FIND_BUFLEN characters; a longer name loses its tail instead of
// overrunning the buffer.
void CopyDescriptor(const std::string& name, ViChar* description)
{
    const std::size_t length = std::min<std::size_t>(name.size(), VI_FIND_BUFLEN - 1);
    std::memcpy(description, name.data(), length);
    description[length] = 0;
}

}  // namespace

#ifndef VISA_WITHOUT_viOpenDefaultRM
// Each successful call adds a fresh default-constructed Session and hands back its handle, so two
// calls give two separate resource managers.
VISA_EXPORT ViStatus METERLOAD_VI_FUNC viOpenDefaultRM(ViSession* rm)
{
    // Every export runs its body inside GuestCall with a CallGuard held for the body's whole
    // length, and returns whatever status the body returns.
    return GuestCall([&]() -> ViStatus {
        const CallGuard guard;
        VisaBackend& backend = TheBackend();
        ViStatus status = VI_SUCCESS;
        ViSession session = VI_NULL;
        if (rm == nullptr) {
            status = VI_ERROR_USER_BUF;
        } else if ((status = backend.ResourceManagerStatus()) != VI_SUCCESS) {
            *rm = VI_NULL;
        } else {
            session = backend.Sessions().Add(Session{});
            *rm = session;
        }
        // The event line is written on every path; on failure rm is logged as VI_NULL because
        // session was never set.
        backend.Record(EventLine("viOpenDefaultRM").AddStatus(status).Add("rm", session));
        return status;
    });
}
#endif

#ifndef VISA_WITHOUT_viFindRsrc
VISA_EXPORT ViStatus METERLOAD_VI_FUNC viFindRsrc(ViSession rm, const ViChar* expr, ViFindList* list, ViUInt32* count,
                                                  ViChar* description)
{
    return GuestCall([&]() -> ViStatus {
        const CallGuard guard;
        VisaBackend& backend = TheBackend();
        EventLine line("viFindRsrc");
        line.Add("rm", rm).Add("expr", expr != nullptr ? expr : "(null)");
        // Both outputs are cleared before any check, so every failure path leaves the caller with
        // a null list and a zero count rather than old values.
        if (list != nullptr) {
            *list = VI_NULL;
        }
        if (count != nullptr) {
            *count = 0;
        }
        ViStatus status = VI_SUCCESS;
        std::vector<std::string> found;
        ViFindList handle = VI_NULL;
        std::unique_ptr<ResourceExpression> expression;
        // rm must be a resource-manager session; an instrument or find-list handle fails here with
        // VI_ERROR_INV_OBJECT.
        if (backend.Sessions().Find(rm, Session::Kind::ResourceManager) == nullptr) {
            status = VI_ERROR_INV_OBJECT;
        } else if (expr == nullptr) {
            status = VI_ERROR_INV_EXPR;
        } else if (!(expression = ResourceExpression::Parse(expr))) {
            status = VI_ERROR_INV_EXPR;
        } else {
            std::vector<std::string> names;
            // Matching runs over whatever names came back, but if the search itself reported a
            // failure those matches are thrown away below.
            const ViStatus searched = backend.FindResources(names);
            for (const std::string& name : names) {
                if (expression->Matches(name)) {
                    found.push_back(name);
                }
            }
            if (searched != VI_SUCCESS) {
                status = searched;  // incomplete: what was found is not all there is
                found.clear();
            } else if (backend.Sessions().Find(rm, Session::Kind::ResourceManager) == nullptr) {
                status = VI_ERROR_INV_OBJECT;  // closed while the search ran
                found.clear();
            } else if (found.empty()) {
                status = VI_ERROR_RSRC_NFOUND;
            } else {
                // count, description and list are each optional; with list null the call still
                // succeeds, but no find-list session is created.
                if (count != nullptr) {
                    *count = static_cast<ViUInt32>(found.size());
                }
                if (description != nullptr) {
                    CopyDescriptor(found.front(), description);
                }
                if (list != nullptr) {
                    Session session;
                    session.kind = Session::Kind::FindList;
                    session.owner = rm;
                    session.found = found;
                    // Starts at 1 because the first match has already gone out through
                    // description. With three matches, viFindRsrc returns found[0], viFindNext
                    // returns found[1] and then found[2], and the next call gets
                    // VI_ERROR_RSRC_NFOUND.
                    session.next = 1;
                    handle = backend.Sessions().Add(session);
                    *list = handle;
                }
            }
        }
        // The logged count is found.size() even when the caller passed no count pointer, and it is
        // zero on every failure because found is cleared.
        line.AddStatus(status).Add("list", handle).Add("count", found.size());
        line.Add("desc", found.empty() ? "" : found.front());
        backend.Record(line);
        return status;
    });
}
#endif

#ifndef VISA_WITHOUT_viFindNext
VISA_EXPORT ViStatus METERLOAD_VI_FUNC viFindNext(ViFindList list, ViChar* description)
{
    return GuestCall([&]() -> ViStatus {
        const CallGuard guard;
        VisaBackend& backend = TheBackend();
        // Only a find-list session is accepted; passing a resource manager or an instrument gives
        // VI_ERROR_INV_OBJECT.
        Session* session = backend.Sessions().Find(list, Session::Kind::FindList);
        ViStatus status = VI_SUCCESS;
        std::string name;
        if (session == nullptr) {
            status = VI_ERROR_INV_OBJECT;
        } else if (description == nullptr) {
            status = VI_ERROR_USER_BUF;
        } else if (session->next >= session->found.size()) {
            status = VI_ERROR_RSRC_NFOUND;
            description[0] = 0;
        } else {
            // Post-increment hands out the current entry and moves the cursor past it in one step.
            name = session->found[session->next++];
            CopyDescriptor(name, description);
        }
        backend.Record(EventLine("viFindNext").Add("list", list).AddStatus(status).Add("desc", name));
        return status;
    });
}
#endif

#ifndef VISA_WITHOUT_viOpen
VISA_EXPORT ViStatus METERLOAD_VI_FUNC viOpen(ViSession rm, const ViChar* name, ViAccessMode mode, ViUInt32 timeout,
                                              ViSession* vi)
{
    return GuestCall([&]() -> ViStatus {
        const CallGuard guard;
        VisaBackend& backend = TheBackend();
        ViStatus status = VI_SUCCESS;
        ViSession handle = VI_NULL;
        // Cleared first, so *vi is VI_NULL on every failure path below.
        if (vi != nullptr) {
            *vi = VI_NULL;
        }
        if (backend.Sessions().Find(rm, Session::Kind::ResourceManager) == nullptr) {
            status = VI_ERROR_INV_OBJECT;
        } else if (vi == nullptr) {
            status = VI_ERROR_USER_BUF;
        } else if (name == nullptr) {
            status = VI_ERROR_INV_RSRC_NAME;
        } else if (mode > 7) {
            status = VI_ERROR_INV_ACC_MODE;
        } else if (const auto parsed = ParseResourceName(name); !parsed) {
            status = VI_ERROR_INV_RSRC_NAME;
        } else {
            Session session;
            session.kind = Session::Kind::Instrument;
            session.owner = rm;
            // OpenInstrument fills in the session, and the session is added only on success, so a
            // failed open leaves no handle behind.
            status = backend.OpenInstrument(*parsed, session);
            if (status == VI_SUCCESS) {
                handle = backend.Sessions().Add(session);
                *vi = handle;
            }
        }
        EventLine line("viOpen");
        line.Add("rm", rm)
            .Add("name", name != nullptr ? name : "(null)")
            .Add("mode", mode)
            .Add("timeout", timeout)
            .AddStatus(status)
            .Add("vi", handle);
        // AddSerial returns the line it was given, which lets it be passed straight to Record.
        backend.Record(backend.AddSerial(line, handle));
        return status;
    });
}
#endif

#ifndef VISA_WITHOUT_viClose
VISA_EXPORT ViStatus METERLOAD_VI_FUNC viClose(ViObject object)
{
    return GuestCall([&]() -> ViStatus {
        const CallGuard guard;
        VisaBackend& backend = TheBackend();
        ViStatus status = VI_SUCCESS;
        EventLine line("viClose");
        line.Add("object", object);
        // The serial is read before Close runs, because after Close the session is gone and there
        // is nothing left to read it from.
        backend.AddSerial(line, object);  // while the session is still there
        // A null object counts as a warning, not an error, and no close is attempted.
        if (object == VI_NULL) {
            status = VI_WARN_NULL_OBJECT;
        } else if (!backend.Close(object)) {
            status = VI_ERROR_INV_OBJECT;
        }
        backend.Record(line.AddStatus(status));
        // Runs after every close, including one that failed.
        backend.SaveIfChanged();
        return status;
    });
}
#endif

#ifndef VISA_WITHOUT_viWrite
VISA_EXPORT ViStatus METERLOAD_VI_FUNC viWrite(ViSession vi, const ViByte* buffer, ViUInt32 count, ViUInt32* returned)
{
    return GuestCall([&]() -> ViStatus {
        const CallGuard guard;
        // Validation, logging and the byte count all happen in the backend; this export only
        // forwards the call.
        return TheBackend().Write(vi, buffer, count, returned, nullptr);
    });
}
#endif

#ifndef VISA_WITHOUT_viRead
VISA_EXPORT ViStatus METERLOAD_VI_FUNC viRead(ViSession vi, ViByte* buffer, ViUInt32 count, ViUInt32* returned)
{
    return GuestCall([&]() -> ViStatus {
        const CallGuard guard;
        return TheBackend().Read(vi, buffer, count, returned, nullptr);
    });
}
#endif

#ifndef VISA_WITHOUT_viQueryf
// Uses METERLOAD_VI_FUNCC rather than METERLOAD_VI_FUNC, as the only variadic export here.
VISA_EXPORT ViStatus METERLOAD_VI_FUNCC viQueryf(ViSession vi, const ViChar* writeFormat, const ViChar* readFormat, ...)
{
    // The va_list is started and ended outside the lambda, because va_start must run in the
    // variadic function itself; args stays valid until FormattedQuery has used it inside
    // GuestCall.
    va_list args;
    va_start(args, readFormat);
    const ViStatus result = GuestCall([&]() -> ViStatus {
        const CallGuard guard;
        const ViStatus status = FormattedQuery(vi, writeFormat, readFormat, args);
        EventLine line("viQueryf");
        line.Add("vi", vi);
        TheBackend().Record(TheBackend()
                                .AddSerial(line, vi)
                                .Add("write", writeFormat != nullptr ? writeFormat : "(null)")
                                .Add("read", readFormat != nullptr ? readFormat : "(null)")
                                .AddStatus(status));
        return status;
    });
    va_end(args);
    return result;
}
#endif

#ifndef VISA_WITHOUT_viSetAttribute
namespace {

// Whether viSetAttribute may give `attribute` of `session` the `value`:
// VI_SUCCESS, VI_ERROR_ATTR_READONLY for what viGetAttribute answers but the
// library decides, VI_ERROR_NSUP_ATTR_STATE for a value out of the
// attribute's range, VI_ERROR_NSUP_ATTR for an attribute it does not keep
// (so that a later viGetAttribute never answers one it made up).
ViStatus SettableAttribute(const Session& session, ViAttr attribute, ViAttrState value)
{
    // A find list takes no attributes at all, not even the timeout.
    if (session.kind == Session::Kind::FindList) {
        return VI_ERROR_NSUP_ATTR;
    }
    // This first switch applies to both resource managers and instruments: each may change its
    // timeout, and the resource attributes are reported but never set.
    switch (attribute) {
    case VI_ATTR_TMO_VALUE: return VI_SUCCESS;
    case VI_ATTR_RSRC_IMPL_VERSION:
    case VI_ATTR_RSRC_SPEC_VERSION:
    case VI_ATTR_RSRC_MANF_NAME:
    case VI_ATTR_RSRC_MANF_ID:
    case VI_ATTR_RSRC_LOCK_STATE:
    case VI_ATTR_RSRC_NAME:
    case VI_ATTR_RSRC_CLASS: return VI_ERROR_ATTR_READONLY;
    default: break;
    }
    // Every attribute past this point belongs to instruments only.
    if (session.kind != Session::Kind::Instrument) {
        return VI_ERROR_NSUP_ATTR;
    }
    switch (attribute) {
    case VI_ATTR_INTF_TYPE:
    case VI_ATTR_INTF_NUM:
    case VI_ATTR_INTF_INST_NAME:
    case VI_ATTR_MANF_ID:
    case VI_ATTR_MODEL_CODE:
    case VI_ATTR_MANF_NAME:
    case VI_ATTR_MODEL_NAME:
    case VI_ATTR_USB_SERIAL_NUM:
    case VI_ATTR_USB_INTFC_NUM:
    case VI_ATTR_USB_PROTOCOL: return VI_ERROR_ATTR_READONLY;
    // The terminating character must fit in one byte, so 0x0A is accepted and 0x10A gets
    // VI_ERROR_NSUP_ATTR_STATE.
    case VI_ATTR_TERMCHAR: return value <= 0xFF ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case VI_ATTR_TERMCHAR_EN:
    case VI_ATTR_SEND_END_EN:
    // These three are flags, so only 0 and 1 are taken.
    case VI_ATTR_SUPPRESS_END_EN: return value <= 1 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case VI_ATTR_IO_PROT: return value == 1 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;  // normal I/O only
    default: return VI_ERROR_NSUP_ATTR;
    }
}

}  // namespace

VISA_EXPORT ViStatus METERLOAD_VI_FUNC viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value)
{
    return GuestCall([&]() -> ViStatus {
        const CallGuard guard;
        VisaBackend& backend = TheBackend();
        // Looks the handle up without a kind, so any kind of session is found here;
        // SettableAttribute then decides per kind what may change.
        Session* session = backend.Sessions().Find(object);
        ViStatus status = VI_SUCCESS;
        if (session == nullptr) {
            status = VI_ERROR_INV_OBJECT;
        } else if ((status = SettableAttribute(*session, attribute, value)) != VI_SUCCESS) {
            // refused: the attribute keeps its value
        } else if (attribute == VI_ATTR_TMO_VALUE) {
            // The timeout is kept in its own field rather than in the attribute map, and is
            // narrowed to 32 bits there.
            session->timeoutMs = static_cast<ViUInt32>(value);
        } else {
            // Setting the same attribute again overwrites it, so the map only ever keeps the last
            // value given.
            session->attributes[attribute] = value;
        }
        // "0x" plus eight hex digits plus the terminating zero needs 11 bytes, which fits a 32-bit
        // attribute in this 16-byte buffer.
        char attributeText[16];
        std::snprintf(attributeText, sizeof attributeText, "0x%08lX", static_cast<unsigned long>(attribute));
        EventLine line("viSetAttribute");
        line.Add("vi", object);
        backend.Record(backend.AddSerial(line, object)
                           .Add("attr", attributeText)
                           .Add("value", static_cast<std::uint64_t>(value))
                           .AddStatus(status));
        return status;
    });
}
#endif
