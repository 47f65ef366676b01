// SDP parser and writer over the grammar of grammar.h.
//
// `parse` turns SDP text, as a peer connection writes it for a local offer or answer, into
// the JSON session object of the grammar's object model; what it cannot read it leaves out.
// `write` turns such an object back into SDP text, in a fixed order of line types, so the
// text does not depend on the order in which the object was built. `parseParams` reads a
// codec parameter list ("minptime=10;useinbandfec=1") into a JSON object.
//
// Owns nothing but the grammar with the writer's table of its keys, four values built on
// first use and, per thread that writes, a text buffer kept between writes (up to 1 MiB)
// and the rules' formats read so far (up to 1024); every function may run on any thread,
// several at once. Called by the media client
// library's handlers, its remote SDP builder and its local SDP utilities; calls nothing
// outside this folder.
//
// Errors: nothing is logged. `write` throws std::invalid_argument for a session that is
// not an object and for a string value holding CR, LF or NUL (no caller can add lines to
// the text). `parse` and `parseParams` throw std::invalid_argument for a text longer than
// kMaxDescriptionSize and for a line holding a CR that does not end it or a NUL: such a
// value could not be written back. Errors of the JSON library pass through unchanged.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/sdp/grammar.h"

namespace ploxa::sdp {

// Largest description the parser reads: some thousand bundled sections fit with room to
// spare; the bound keeps a hostile text from taking memory without end.
inline constexpr std::size_t kMaxDescriptionSize = 8 * 1024 * 1024;

[[nodiscard]] nlohmann::json parse(const std::string& sdp);
[[nodiscard]] nlohmann::json parseParams(const std::string& str);

// Adds the defaults "version" 0, "name" "-", "media" [] and each media's "payloads" "" to
// `session` itself, then writes it.
[[nodiscard]] std::string write(nlohmann::json& session);

// Building blocks, public for the grammar's tests and for callers that write one line.
void parseReg(const grammar::Rule& rule, nlohmann::json& location, const std::string& content);
[[nodiscard]] nlohmann::json toType(const std::string& str, char type);
void insertParam(nlohmann::json& o, const std::string& str);
void trim(std::string& str);
[[nodiscard]] bool isInt(const std::string& str);
[[nodiscard]] bool isFloat(const std::string& str);
void makeLine(std::ostringstream& sdpStream, char type, const grammar::Rule& rule,
              const nlohmann::json& location);

}  // namespace ploxa::sdp
