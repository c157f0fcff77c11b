// Reply lines of the command port as they come off the wire: any bytes, in any pieces.
#include "DetReply.h"
#include "ReplyLines.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ReplyLines lines(256);
    size_t pos = 0;
    while (pos < size) {
        // The first byte of each piece gives the piece's length, so reads split anywhere.
        const size_t len = (data[pos] % 64) + 1;
        ++pos;
        const size_t take = len < size - pos ? len : size - pos;
        const QByteArray chunk(reinterpret_cast<const char *>(data + pos), int(take));
        pos += take;
        for (const ReplyLines::Line &l : lines.feed(chunk)) {
            if (l.tooLong)
                continue;
            const DetReply r = DetReply::parse(l.bytes);
            (void)r.msg();
            (void)r.joinedValues();
            if (r.valid && (r.word.isEmpty() && r.values.isEmpty() && r.text.size() < 2))
                __builtin_trap(); // a valid reply has at least "C/" in its text
        }
        if (lines.pendingBytes() > 256)
            __builtin_trap();
    }
    const DetReply whole = DetReply::parse(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    (void)whole.joinedValues();
    return 0;
}
