/*
 * Pairs replies and images with their requests purely by order, since replied() and arrived() are
 * given no identifier. Each request sent enters two queues under one running number. A reply takes
 * the front of one queue and an image the front of the other, so either may come first. The shared
 * number lets a refusal find its entry among the images.
 */
#include "ImageRequests.h"

#include <algorithm>

std::vector<ImgOrigin> ImageRequests::takeWaiting()
{
    std::vector<ImgOrigin> out(waiting.begin(), waiting.end());
    waiting.clear();
    return out;
}

void ImageRequests::sent(ImgOrigin origin)
{
    const long long id = nextId++;
    replies.emplace_back(id, origin);
    images.emplace_back(id, origin);
}

ImgOrigin ImageRequests::replied(bool ok)
{
    if (replies.empty())
        return ImgOrigin::None;
    const auto [id, origin] = replies.front();
    replies.pop_front();
    if (!ok) {
        // The refused request need not be in front: if 5 was accepted and its image is still due,
        // refusing 6 must leave 5 queued.
        const auto it = std::find_if(images.begin(), images.end(), [id = id](const auto &e) { return e.first == id; });
        if (it != images.end())
            images.erase(it);
    }
    return origin;
}

ImgOrigin ImageRequests::arrived()
{
    if (images.empty())
        return ImgOrigin::None;
    const ImgOrigin origin = images.front().second;
    images.pop_front();
    return origin;
}

bool ImageRequests::monitorMayAsk(bool imageInFlight) const
{
    return !imageInFlight && images.empty() && waiting.empty();
}

bool ImageRequests::stale(bool imageInFlight, long long msSinceData) const
{
    return (imageInFlight || !images.empty()) && msSinceData >= staleMsec;
}

void ImageRequests::forgetAwaited()
{
    images.clear();
}

void ImageRequests::forgetReplies()
{
    for (const auto &r : replies) {
        const auto it = std::find_if(images.begin(), images.end(), [&r](const auto &e) { return e.first == r.first; });
        if (it != images.end())
            images.erase(it);
    }
    replies.clear();
}

void ImageRequests::clear()
{
    waiting.clear();
    forgetAwaited();
    forgetReplies();
}
