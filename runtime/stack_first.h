// Room for a short-lived list of n items: on the machine stack when they are
// few (N or fewer), else on the heap. For scratch lists within one call.
#pragma once
#include <cstdint>
#include <vector>

template <class T, uint32_t N>
class StackFirst {
public:
    explicit StackFirst(uint32_t n) : at_(n > N ? (more_.resize(n), more_.data()) : few_) {}
    StackFirst(const StackFirst&) = delete;
    StackFirst& operator=(const StackFirst&) = delete;
    T& operator[](uint32_t i) { return at_[i]; }

private:
    T few_[N];
    std::vector<T> more_;
    T* at_;
};
