/*
 * Turns stages, stop reasons and procedure results into text. A stop reason's name comes from the
 * shared stop-reason facts, and a result prints its stage, its mode and its reason inside braces.
 */
#include "update/update_outcome.h"

#include "update/stop_reasons.h"

#include <ostream>

namespace meterload {

std::ostream& operator<<(std::ostream& out, StopReason reason)
{
    return out << StopReasonFactsOf(reason).name;
}

std::ostream& operator<<(std::ostream& out, const ProcedureResult& result)
{
    return out << "{" << result.stage << ", " << (result.updateModeEntered ? "in update mode" : "normal mode") << ", "
               << result.reason << "}";
}

std::ostream& operator<<(std::ostream& out, UpdateStage stage)
{
    switch (stage) {
    case UpdateStage::Identification: return out << "Identification";
    case UpdateStage::FileChoice: return out << "FileChoice";
    case UpdateStage::Checks: return out << "Checks";
    case UpdateStage::Transfer: return out << "Transfer";
    case UpdateStage::Finished: return out << "Finished";
    }
    // Reached only by a value outside the listed enumerators, e.g. one cast from 7, which prints
    // as "UpdateStage(7)".
    return out << "UpdateStage(" << static_cast<int>(stage) << ")";
}

}  // namespace meterload
