#include "map_physics.h"

#include <array>
#include <cstdint>
#include <unordered_map>

#include "map.h"

namespace {

bool map_physics_inside(int x, int y, int z) {
    return x >= 0 && x < 512 && y >= 0 && y < 64 && z >= 0 && z < 512;
}

uint32_t map_physics_key(int x, int y, int z) {
    return (uint32_t)x | (uint32_t)z << 9 | (uint32_t)y << 18;
}

// The walk's bookkeeping. The list order and the choice of the next node are
// those of a linear scan; the index by coordinates and one queue of list
// positions per height only make both quick for large structures.
struct map_physics_walk {
    std::vector<map_physics_node>* nodes;
    std::unordered_map<uint32_t, int> index;
    // Per height: list positions in increasing order, and the first one that
    // may still be unvisited.
    std::array<std::vector<int>, 64> by_height;
    std::array<size_t, 64> head{};

    void add(int x, int y, int z, char visited) {
        int i = (int)nodes->size();
        nodes->push_back({x, y, z, visited});
        index.emplace(map_physics_key(x, y, z), i);
        by_height[y].push_back(i);
    }
    bool has(int x, int y, int z) const {
        return index.count(map_physics_key(x, y, z)) != 0;
    }
    // First unvisited list position at height y, or -1.
    int first_unvisited(int y) {
        std::vector<int>& q = by_height[y];
        while (head[y] < q.size() && (*nodes)[q[head[y]]].visited)
            head[y]++;
        return head[y] < q.size() ? q[head[y]] : -1;
    }
    // Among heights [from, to): the earliest unvisited list position, or -1.
    int first_unvisited_in(int from, int to) {
        int best = -1;
        for (int y = from; y < to; y++) {
            int i = first_unvisited(y);
            if (i >= 0 && (best < 0 || i < best))
                best = i;
        }
        return best;
    }
    int next(const map_physics_node& current) {
        auto below = index.find(map_physics_key(current.x, current.y - 1, current.z));
        if (current.y > 0 && below != index.end() && !(*nodes)[below->second].visited)
            return below->second;
        int i = first_unvisited_in(0, current.y);
        if (i < 0)
            i = first_unvisited(current.y);
        if (i < 0)
            i = first_unvisited_in(current.y + 1, 64);
        return i;
    }
};

}  // namespace

bool map_physics_search(int x, int y, int z, std::vector<map_physics_node>* nodes) {
    nodes->clear();
    // The bottom layer holds the world up; a search from it would take the
    // whole connected map for one floating structure.
    if (y <= 0 || !map_physics_inside(x, y, z) || map_is_air(x, y, z))
        return false;
    map_physics_walk walk{nodes};
    walk.add(x, y, z, 1);
    int current = 0;
    static const int around[6][3] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
    for (;;) {
        map_physics_node c = (*nodes)[current];
        for (int k = 0; k < 6; k++) {
            int nx = c.x + around[k][0], ny = c.y + around[k][1], nz = c.z + around[k][2];
            if (!map_physics_inside(nx, ny, nz) || map_is_air(nx, ny, nz) || walk.has(nx, ny, nz))
                continue;
            if (k == 0 && c.y <= 2)
                return false;  // resting on the ground
            walk.add(nx, ny, nz, 0);
        }
        current = walk.next(c);
        if (current < 0)
            return true;
        (*nodes)[current].visited = 1;
    }
}

void map_physics_after_removal(int x, int y, int z, const map_physics_take& take) {
    static const int around[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}};
    std::vector<map_physics_node> nodes;
    for (const auto& d : around) {
        int nx = x + d[0], ny = y + d[1], nz = z + d[2];
        if (!map_physics_inside(nx, ny, nz) || map_is_air(nx, ny, nz))
            continue;
        if (map_physics_search(nx, ny, nz, &nodes))
            take(nodes);
    }
}

void map_physics_remove_block(int x, int y, int z) {
    if (!map_physics_inside(x, y, z))
        return;
    map_set(x, y, z, 0xFFFFFFFFu);
    map_physics_after_removal(x, y, z, [](std::vector<map_physics_node>& nodes) {
        for (const map_physics_node& n : nodes)
            map_set(n.x, n.y, n.z, 0xFFFFFFFFu);
    });
}
