/*
 * Carries out the pure operations on the pane tree: finding, counting and listing leaves, changing
 * a leaf's tab, splitting a leaf in place and removing a leaf by lifting its sibling. Every walk
 * is recursive and depth first, the first child before the second, so the collect and find
 * functions all meet the leaves in the same order. Leaves are looked up by pane id through
 * find_leaf. A split rewrites the found node itself into an inner node, so its parent's pointer
 * needs no change.
 */
#include "app/pane_tree.hpp"

namespace tarnwick::app {

namespace {

// Returns the first leaf with this id in depth-first order, or null. It dereferences both children
// of any inner node, relying on the rule that an inner node always has two.
PaneNode* find_leaf(PaneNode& node, std::uint64_t pane_id) {
    if (node.is_leaf()) return node.pane_id == pane_id ? &node : nullptr;
    if (PaneNode* found = find_leaf(*node.first, pane_id)) return found;
    return find_leaf(*node.second, pane_id);
}

// The const overload reuses the mutable search through const_cast. The search only reads, so the
// const tree is never written.
const PaneNode* find_leaf(const PaneNode& node, std::uint64_t pane_id) {
    return find_leaf(const_cast<PaneNode&>(node), pane_id);
}

}  // namespace

std::uint64_t count_panes(const PaneNode& tree) {
    if (tree.is_leaf()) return 1;
    return count_panes(*tree.first) + count_panes(*tree.second);
}

void collect_pane_leaves(const PaneNode& tree, std::vector<PaneLeaf>& out) {
    if (tree.is_leaf()) {
        out.push_back({tree.pane_id, tree.tab});
        return;
    }
    collect_pane_leaves(*tree.first, out);
    collect_pane_leaves(*tree.second, out);
}

std::optional<std::uint64_t> find_pane_of_tab(const PaneNode& tree, std::uint64_t tab_id) {
    // A leaf with no tab never matches. With a tab shown in two leaves, the first one in
    // depth-first order wins.
    if (tree.is_leaf()) return tree.tab == tab_id ? std::optional(tree.pane_id) : std::nullopt;
    if (auto found = find_pane_of_tab(*tree.first, tab_id)) return found;
    return find_pane_of_tab(*tree.second, tab_id);
}

std::optional<std::uint64_t> find_pane_tab(const PaneNode& tree, std::uint64_t pane_id) {
    const PaneNode* leaf = find_leaf(tree, pane_id);
    // The leaf's tab is already optional, so a missing pane and an empty leaf both give nullopt.
    return leaf ? leaf->tab : std::nullopt;
}

bool set_pane_tab(PaneNode& tree, std::uint64_t pane_id, std::optional<std::uint64_t> tab_id) {
    PaneNode* leaf = find_leaf(tree, pane_id);
    if (!leaf) return false;
    leaf->tab = tab_id;
    return true;
}

bool split_pane(PaneNode& tree, std::uint64_t pane_id, SplitDirection direction, std::uint64_t new_pane_id,
                std::optional<std::uint64_t> tab_id) {
    PaneNode* leaf = find_leaf(tree, pane_id);
    if (!leaf) return false;
    // The node's leaf data is copied into a new first child before the node is rewritten as the
    // split. The parent's unique_ptr keeps pointing at the same node.
    auto old_leaf = std::make_unique<PaneNode>(PaneNode::leaf(leaf->pane_id, leaf->tab));
    leaf->first = std::move(old_leaf);
    leaf->second = std::make_unique<PaneNode>(PaneNode::leaf(new_pane_id, tab_id));
    leaf->direction = direction;
    leaf->ratio = 0.5f;
    // The inner node is cleared of leaf data. The lookups test only leaves, so a zero id here
    // never matches.
    leaf->pane_id = 0;
    leaf->tab.reset();
    return true;
}

bool remove_pane(PaneNode& tree, std::uint64_t pane_id) {
    // A lone leaf, the root of a one-pane tree, gives false. So does any leaf the recursion
    // reaches.
    if (tree.is_leaf()) return false;
    auto replace_by = [&](std::unique_ptr<PaneNode> child) {
        // The sibling is moved out whole, with its own children, and assigned over the parent,
        // which frees the removed leaf. For example, removing A from split(A, B) leaves this node
        // as leaf B at the same address.
        PaneNode moved = std::move(*child);
        tree = std::move(moved);
    };
    if (tree.first->is_leaf() && tree.first->pane_id == pane_id) {
        replace_by(std::move(tree.second));
        return true;
    }
    if (tree.second->is_leaf() && tree.second->pane_id == pane_id) {
        replace_by(std::move(tree.first));
        return true;
    }
    // The first subtree is tried before the second, and the short-circuit stops after the first
    // removal.
    return remove_pane(*tree.first, pane_id) || remove_pane(*tree.second, pane_id);
}

}  // namespace tarnwick::app
