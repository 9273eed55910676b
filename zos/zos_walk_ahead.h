/* Look-ahead lanes for walks over large trees whose children sit in linked
 * lists. Nodes are scattered over memory and the lists are chains: walked one
 * after another, every node costs a full memory latency. Lanes run in front
 * of the walk, each through the subtree of a later sibling taken from the
 * list feeding them, and ask for the nodes ahead, so that the misses of
 * several chains overlap. The lanes take turns, one move each, up to two moves
 * per step of the walk while less than kLead nodes ahead; a lane's node has
 * arrived by its next turn. Lanes only read and prefetch. C++ only. Private. */
#ifndef ZOS_WALK_AHEAD_H
#define ZOS_WALK_AHEAD_H

#include <stdint.h>

/* Link: a list link with pstNext. Walk supplies
 *   static void fetch(const Link *k): asks for the node's lines;
 *   static bool visit(const Link *k, const Link **child): asks for what the
 *     node points to and gives its first child (or null); false when the node
 *     is damaged and its links are not to be followed. */
template <class Link, class Walk> class ZosWalkAhead {
public:
    static constexpr uint32_t kLongList = 32;   // a list this long feeds the lanes
    static constexpr uint32_t kLargeTree = 4096; // or a walk this far along

    /* Lanes empty, nothing feeding. Left to the owner: most walks never use
     * the lanes and should not pay for setting them up. */
    void reset()
    {
        for (Lane &l : lanes_) {
            l.root = l.cur = nullptr;
            l.sp = 0;
        }
        feed_ = nullptr;
    }

    const Link *feeding() const { return feed_; }

    /* The nodes from next on (later siblings) feed the lanes. */
    void feed(const Link *next)
    {
        feed_ = next;
        if (next) Walk::fetch(next);
    }

    /* The walk reaches root: lanes inside its subtree stop, and the feed
     * moves past it. */
    void reach(const Link *root)
    {
        for (Lane &l : lanes_)
            if (l.root == root) l.cur = l.root = nullptr;
        if (feed_ == root) feed(root->pstNext);
    }

    /* The walk took one node: lanes catch up. */
    void step()
    {
        --lead_;
        for (int i = 0; i < 2 && lead_ < kLead; ++i) move();
    }

private:
    void move()
    {
        Lane &l = lanes_[next_];
        next_ = (next_ + 1) % kLanes;
        if (!l.cur) {
            if (!feed_) return;
            l.root = l.cur = feed_;
            l.sp = 0;
            feed(feed_->pstNext);
            return;
        }
        const Link *k = l.cur;
        ++lead_;
        const Link *child = nullptr;
        if (!Walk::visit(k, &child)) {
            l.cur = l.root = nullptr;
            return;
        }
        const Link *next = k == l.root ? nullptr : k->pstNext;
        if (child) {
            // The sibling waits on the lane's stack (dropped when it is full).
            if (next && l.sp < kDepth) {
                l.stack[l.sp++] = next;
                Walk::fetch(next);
            }
            next = child;
        }
        if (!next && l.sp > 0) next = l.stack[--l.sp];
        l.cur = next;
        if (next) {
            Walk::fetch(next);
        } else {
            l.root = nullptr;
        }
    }

    static constexpr uint32_t kLanes = 12;
    static constexpr int32_t kLead = 1024;
    static constexpr uint32_t kDepth = 16;
    struct Lane {
        const Link *root;
        const Link *cur;
        const Link *stack[kDepth];
        uint32_t sp;
    };
    Lane lanes_[kLanes];
    const Link *feed_ = nullptr;
    uint32_t next_ = 0;
    int32_t lead_ = 0;
};

#endif
