// The pure half of the BBS entry and list editors: the rows of the lists editor and their checks,
// the new lists they give, and the entries that survive them.
#pragma once

#include "bbs/directory.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::bbsdir {

using ListRow = std::pair<std::string, std::string>;  // name, address as typed

inline constexpr const char* kEntryNeedsNameAndAddress = "A BBS needs a name and an address.";
inline constexpr const char* kEntryPortProblem = "Enter a port from 1 to 65535.";

// Whether any character is Unicode white space (a host or an address holds none).
bool contains_white_space(std::string_view text);

std::vector<ListRow> collect_bbs_list_rows(const std::vector<ListSource>& lists);
// "Restore the two standard lists": each standard list whose name no row has yet.
void restore_standard_list_rows(std::vector<ListRow>& rows);

// The number (from 1) of the first row that cannot be kept; none when every row is valid.
std::optional<std::size_t> first_bad_list_row(const std::vector<ListRow>& rows);
std::string bad_list_row_message(std::size_t row_number);

// The rows as lists, trimmed; a list whose name and address did not change keeps its download
// bookkeeping, any other starts without it.
std::vector<ListSource> apply_edited_bbs_lists(const std::vector<ListRow>& rows, const std::vector<ListSource>& old);
// Drops the never-used entries of lists that are gone; the rest keep their order.
void retain_listed_bbs_entries(std::vector<BbsEntry>& entries, const std::set<std::string, std::less<>>& list_names);

}  // namespace tarnwick::bbsdir
