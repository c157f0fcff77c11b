#ifndef QVOREX_IMAGEREQUESTS_H
#define QVOREX_IMAGEREQUESTS_H

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

// Who asked for an image: it decides what becomes of the image when it arrives.
enum class ImgOrigin {
    None,    // bytes nobody asked for: the panel's mode decides
    Request, // the "Get Image" button or a bus request: saved under the next number
    Snap,    // the end of a snap with image fetch
    Monitor, // a monitoring poll: a monitor image, whenever it arrives
};

// The image requests ("GetImage") of the panel from the moment they are asked for until their
// image has arrived. The data port carries images back to back without framing, so an image that
// is arriving must never be cut short: a request asked for meanwhile waits until it is complete,
// and monitoring asks for no new image while one it or anybody requested is still to come.
class ImageRequests
{
public:
    // Nothing arrived for this long while an image was awaited: the server is taken not to send it.
    static constexpr int staleMsec = 5000;

    // A request asked for while an image is arriving: it waits.
    void wait(ImgOrigin origin) { waiting.push_back(origin); }
    // The waiting requests, oldest first; they are no longer waiting.
    std::vector<ImgOrigin> takeWaiting();
    int waitingCount() const { return int(waiting.size()); }

    // A GetImage went out.
    void sent(ImgOrigin origin);
    // The reply to the oldest unanswered GetImage: its origin. After a refusal no image comes for it.
    ImgOrigin replied(bool ok);
    // An image is complete: the origin of the oldest request whose image is still to come.
    ImgOrigin arrived();
    // Requests sent whose image has not arrived.
    int awaited() const { return int(images.size()); }
    // Requests sent whose reply has not come.
    int unanswered() const { return int(replies.size()); }
    // Of those, the ones the detector has answered (it is sending their images).
    int promised() const
    {
        int n = 0;
        for (const auto &i : images)
            n += std::none_of(replies.begin(), replies.end(), [&i](const auto &r) { return r.first == i.first; });
        return n;
    }

    // Monitoring may ask for an image: none is arriving, none is awaited and none waits.
    bool monitorMayAsk(bool imageInFlight) const;
    // Nothing has arrived for so long that what is awaited or half arrived is given up.
    bool stale(bool imageInFlight, long long msSinceData) const;

    // The images awaited are not coming (data connection lost, or given up); waiting requests stay,
    // and so do the replies still to come on the command connection, each for its own request.
    void forgetAwaited();
    // The command connection went: no reply to an earlier request can come any more, and the
    // detector never said it would send the images of those requests.
    void forgetReplies();
    void clear();

private:
    std::deque<ImgOrigin> waiting;
    long long nextId = 0;
    std::deque<std::pair<long long, ImgOrigin>> replies; // sent requests without reply
    std::deque<std::pair<long long, ImgOrigin>> images;  // sent requests without image
};

#endif
