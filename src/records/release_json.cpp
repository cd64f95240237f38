/*
 * Reads the update manifest into a Release from text only, in object or array shape. Absent
 * members take default_release() values, keys are matched by a linear scan, and unknown keys are
 * skipped.
 */
#include "records/release_json.hpp"

#include "records/extra_kinds.hpp"

namespace tarnwick::records {

using config::Release;

template <>
struct RecordSchema<Release> {
    static constexpr std::string_view expected = "struct Release";
    static constexpr auto fields = std::tuple{
        Field<&Release::version, KString>{"version"},   Field<&Release::released, KString>{"released"},
        Field<&Release::page, KString>{"page"},         Field<&Release::notes, KString>{"notes"},
        Field<&Release::downloads, KStringMap>{"downloads"}, Field<&Release::sha256, KStringMap>{"sha256"},
    };
    static Release missing() { return config::default_release(); }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<Release>(key); }
};

// The error text from the reader ends with its position.
std::expected<Release, std::string> read_release_json(std::string_view text) {
    return read_json_document<Release>(text, [](JsonReader& r) { return forms::read_text_expected<Release>(r); });
}

}  // namespace tarnwick::records
