// The main window's split panes as a binary tree. Leaves show one tab each (or nothing);
// splits divide their rectangle between two children. Only the tree's pure operations live
// here; drawing and the per-frame rules belong to the window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::app {

enum class SplitDirection : std::uint8_t { LeftRight = 0, TopBottom = 1 };

struct PaneNode {
    // A leaf when `first` is empty; then `second` is empty too.
    std::uint64_t pane_id = 0;
    std::optional<std::uint64_t> tab;
    SplitDirection direction = SplitDirection::LeftRight;
    float ratio = 0.5f;
    std::unique_ptr<PaneNode> first;
    std::unique_ptr<PaneNode> second;

    static PaneNode leaf(std::uint64_t pane_id, std::optional<std::uint64_t> tab = std::nullopt) {
        PaneNode node;
        node.pane_id = pane_id;
        node.tab = tab;
        return node;
    }
    bool is_leaf() const { return !first; }
};

struct PaneLeaf {
    std::uint64_t pane_id = 0;
    std::optional<std::uint64_t> tab;
    bool operator==(const PaneLeaf&) const = default;
};

// Leaf order is depth first, the whole first subtree before the second.
std::uint64_t count_panes(const PaneNode& tree);
void collect_pane_leaves(const PaneNode& tree, std::vector<PaneLeaf>& out);
std::optional<std::uint64_t> find_pane_of_tab(const PaneNode& tree, std::uint64_t tab_id);
std::optional<std::uint64_t> find_pane_tab(const PaneNode& tree, std::uint64_t pane_id);
bool set_pane_tab(PaneNode& tree, std::uint64_t pane_id, std::optional<std::uint64_t> tab_id);
// The leaf becomes a split at ratio 0.5: the old leaf first, the new one second.
bool split_pane(PaneNode& tree, std::uint64_t pane_id, SplitDirection direction, std::uint64_t new_pane_id,
                std::optional<std::uint64_t> tab_id);
// The leaf's sibling takes its parent's place; the last leaf cannot be removed.
bool remove_pane(PaneNode& tree, std::uint64_t pane_id);

}  // namespace tarnwick::app
