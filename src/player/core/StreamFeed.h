// Where the audio of a media answer goes: the fetcher pushes, the engine plays.
#pragma once

#include <QByteArray>

namespace tunivox {

// Called on the fetcher's thread.
class StreamFeed {
public:
    virtual ~StreamFeed() = default;
    // Takes audio bytes. False asks the fetcher to hold back until it is resumed.
    virtual bool push(const QByteArray& bytes) = 0;
    // An ICY metadata block, placed between the bytes pushed before and after it.
    virtual void pushIcyMetadata(const QByteArray& block) = 0;
    // The answer ended: no more bytes.
    virtual void finish() = 0;
    // The media type the first bytes proved (decoderCapsFor), before any bytes are pushed;
    // empty: the decoder finds out itself.
    virtual void setDecoderCaps(const QByteArray& caps) { (void)caps; }
    // The Content-Type the answer declares, as soon as its headers are in: time to get ready
    // for that type while the first bytes are on their way (they may still prove another).
    virtual void expectContentType(const QByteArray& contentType) { (void)contentType; }
};

} // namespace tunivox
