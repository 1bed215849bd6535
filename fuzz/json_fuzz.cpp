// libFuzzer target for the JSON reader and writers.
//
// Properties of every accepted text:
// - the canonical text is stable: reading it back gives the same canonical text;
// - the compact and the indented text read back as the same value, except
//   that reals travel as JavaScript numbers do: a whole real comes back as
//   the integer it denotes, -0 as 0, and infinity as null;
// - sorted() agrees with canonical().
#include <cmath>
#include <cstdint>
#include <string_view>

#include "order_fuzz.h"
#include "protocol/errors.h"
#include "protocol/json.h"

namespace {

using qiv::json::Kind;
using qiv::json::Value;

using qiv::fuzz::violated;

bool sameNumber(const Value& original, const Value& reread) {
    const double x = original.asReal();
    if (!std::isfinite(x)) return reread.isNull();
    if (reread.isInteger()) return static_cast<double>(reread.asInteger()) == x;
    return reread.isReal() && reread.asReal() == x;
}

// Structural equality of a value and the value read back from its text.
bool sameAfterText(const Value& original, const Value& reread) {
    if (original.isReal()) return sameNumber(original, reread);
    if (original.kind() != reread.kind()) return false;
    switch (original.kind()) {
        case Kind::Array: {
            const auto& a = original.asArray();
            const auto& b = reread.asArray();
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!sameAfterText(a[i], b[i])) return false;
            return true;
        }
        case Kind::Object: {
            const auto& a = original.asObject();
            const auto& b = reread.asObject();
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (a[i].key != b[i].key || !sameAfterText(a[i].value, b[i].value)) return false;
            return true;
        }
        case Kind::Null:
        case Kind::Bool:
        case Kind::Integer:
        case Kind::Real:
        case Kind::String:
            return original == reread;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Value value;
    try {
        value = qiv::json::parse(text);
    } catch (const qiv::FormatError&) {
        return 0;
    }
    const std::string canonical = qiv::json::canonical(value);
    if (qiv::json::canonical(qiv::json::parse(canonical)) != canonical) violated("canonical text is stable");
    if (qiv::json::compact(qiv::json::sorted(value)) != canonical) violated("sorted agrees with canonical");
    if (!sameAfterText(value, qiv::json::parse(qiv::json::compact(value))))
        violated("compact text reads back");
    if (!sameAfterText(value, qiv::json::parse(qiv::json::indented(value))))
        violated("indented text reads back");
    return 0;
}
