// The application messages that the engine's streaming-thread code posts on a pipeline's
// bus, for the engine's one bus dispatch to act on (GUI thread).
#pragma once

namespace tunivox::engine::message {

// The first decoded audio reached the output; carries the tags that came before it.
inline constexpr char kStarted[] = "tunivox-started";
// A new Ogg chain began to sound; carries its tags.
inline constexpr char kChain[] = "tunivox-chain";
// Tags in the middle of a stream.
inline constexpr char kTags[] = "tunivox-tags";
// An ICY metadata block reached the output. Also the name of the custom event that carries
// the block from the feed through the decoder.
inline constexpr char kIcy[] = "tunivox-icy";
// The audio output fell back to a silent stand-in (no device).
inline constexpr char kSilent[] = "tunivox-silent";

} // namespace tunivox::engine::message
