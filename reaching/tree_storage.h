#pragma once

// Where a reaching tree keeps its vertices, markings and fired sets: raw blocks of
// trivially destructible records, released all at once.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "reaching/reaching_tree.h"

struct CReachingTree::Storage {
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    std::vector<std::unique_ptr<void, Free>> blocks;
    size_t bytes = 0;

    // Uninitialised room for count objects of type T (trivially destructible).
    template <class T>
    T* Allocate(size_t count)
    {
        void* p = std::malloc(count * sizeof(T) + (count == 0));
        if (!p)
            throw std::bad_alloc();
        blocks.emplace_back(p);
        bytes += count * sizeof(T);
        return static_cast<T*>(p);
    }
};
