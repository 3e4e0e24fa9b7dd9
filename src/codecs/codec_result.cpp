/*
 * Turns each CodecResult into the numeric message code an archive component reports and into a
 * short English name for logs; the two switches are independent lookups with no shared state.
 */
#include "codecs/codec_result.hpp"

namespace varno {

int messageCode(CodecResult result) {
    switch (result) {
    case CodecResult::badBlock: return 25109;
    case CodecResult::invalidCode: return 25111;
    case CodecResult::incompleteCodeSet: return 25116;
    case CodecResult::badLengths: return 25141;
    case CodecResult::ambiguousTree: return 25192;
    case CodecResult::stackOverflow: return 25196;
    case CodecResult::unsupportedMethod: return 25200;
    case CodecResult::outputFull:
    // Overrunning the expected size and a sink refusing bytes both report the same code, so the
    // number alone cannot tell them apart.
    case CodecResult::writeError: return 25114;
    case CodecResult::ok:
    case CodecResult::dataError:
    case CodecResult::truncated:
    case CodecResult::cancelled: return 0;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it is treated
    // as a result with no message.
    return 0;
}

std::string_view describe(CodecResult result) {
    switch (result) {
    case CodecResult::ok: return "ok";
    case CodecResult::badBlock: return "bad block";
    case CodecResult::invalidCode: return "invalid code";
    case CodecResult::incompleteCodeSet: return "incomplete code set";
    case CodecResult::badLengths: return "bad lengths";
    case CodecResult::ambiguousTree: return "ambiguous Shannon-Fano tree";
    case CodecResult::stackOverflow: return "stack overflow";
    case CodecResult::dataError: return "data error";
    case CodecResult::unsupportedMethod: return "unsupported method";
    case CodecResult::truncated: return "truncated";
    case CodecResult::outputFull: return "output full";
    case CodecResult::writeError: return "write error";
    case CodecResult::cancelled: return "cancelled";
    }
    // Same fallback for an out-of-range value: a placeholder name rather than an empty view.
    return "?";
}

} // namespace varno
