// One road for "run this on every element on a pool and give me the results
// in order": the results land in a vector this call makes and hands to the
// caller, each task writing its own slot by index.
//
// Not QtConcurrent::blockingMapped: the list it returns still shares its
// buffer with the concurrent engine's own copy of the result, which the last
// pool thread frees when it tears the engine down, possibly after the caller
// has gone on. The first non-const access then detaches the caller's list,
// and any reference taken into it before points into memory a pool thread
// frees.
#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <cstddef>
#include <functional>
#include <iterator>
#include <numeric>
#include <type_traits>
#include <vector>

// Calls `work` with every element of `inputs` (a QList or std::vector, read
// in place, so it must outlive the call, which it does: the call blocks) on
// `pool`'s threads (the global pool when null) and returns the results in the
// inputs' order. The result type must be default-constructible and
// move-assignable. Blocks until every element is done; call it from a thread
// of `pool` only if `pool` never waits for that thread's work.
template<typename Inputs, typename Work>
auto ownedMap(QThreadPool *pool, const Inputs &inputs, Work &&work)
    -> std::vector<std::decay_t<std::invoke_result_t<Work &, decltype(*std::cbegin(inputs))>>>
{
    using Result = std::decay_t<std::invoke_result_t<Work &, decltype(*std::cbegin(inputs))>>;
    std::vector<Result> results(static_cast<std::size_t>(std::size(inputs)));
    if (results.empty())
        return results;
    std::vector<std::size_t> order(results.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    Result *const into = results.data();
    const auto first = std::cbegin(inputs);
    QtConcurrent::blockingMap(pool ? pool : QThreadPool::globalInstance(), order, [&](std::size_t i) {
        into[i] = std::invoke(work, *std::next(first, static_cast<std::ptrdiff_t>(i)));
    });
    return results;
}
