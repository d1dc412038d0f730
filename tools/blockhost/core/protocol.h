// The protocol between blockhost and its workers: one JSON text a line each
// way. Every request is an object with "op" and the fields of its request
// struct; every answer is the fields of its reply struct, or an ErrorReply.
// Each field is always written (null for an absent optional one) and always
// read: a missing field, or one the struct does not have (a misspelt name),
// is an error that names it, never a default.
//
//   op         request                                   reply
//   load       {plugin}                                  LoadReply
//   thread     {}                                        ThreadReply, once a second thread of
//                                                        blockhost's own ran (no plug-in needed)
//   signature  {given: SIG|null}                         SignatureReply
//   revision   {signature}                               RevisionReply
//   check      {name, signature, given, revision,        CheckReply; a check of many runs sends
//               references: FOLDER|null,                 {"progress":true} after each, and the
//               variables: [{name, role}...]}            time limit starts again
//   fuzz       {seed, runs, blocks, calls, signature,    FuzzReply: seeds seed to seed+runs-1, each
//               revision, variables: [{name, role}...],  from the plug-in's fresh state, up to the
//               keep: [STEP...], tell}                   first that breaks a rule (the last played;
//                                                        rule null when none did); progress as check
//   trace      {}                                        TraceReply; from then on every call into
//                                                        the plug-in sends {"trace":TEXT} first
//
// Results, roles and the like travel as their texts (Result as "pass",
// "fail" or "skip"; a Role as RoleName gives it), each read back into its
// enum: a text that names none is a protocol error.
//   run        {signature, sets: [[K,BITS]...],          RunReply
//               columns: [K...], rows: [[BITS|null...]...], steps,
//               variables: [{name, role}...]}
//
// While it answers check and run, and fuzz with "tell", the worker sends
// {"doing":TEXT,"step":N} before every call it makes into the plug-in: the
// call, its step and the values it reads (N the index of the fuzz run's
// step, -1 elsewhere), so that the supervisor names a call that never comes
// back. A fuzz campaign's batches leave it out: it costs a line a call.
//
// Doubles travel as the 64 bits of their IEEE 754 form, so that every value,
// NaN payloads and -0 included, comes back as it went.
//
// A worker process first sends {"ready":VERSION,"platform":PLATFORM}. Before
// an answer it may send notes (Note below): {"progress":true},
// {"trace":TEXT}, {"doing":TEXT,"step":N}, and when the plug-in ends it, what it knows before it
// goes, written by its crash and exit handlers: {"during":CALL} (a crash),
// {"died":TEXT,"during":CALL} (an exception, on Windows),
// {"during":CALL,"aborted":true} (abort(), which on Windows ends the process
// with status 3), {"exited":true,"during":CALL} (the plug-in called exit).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/description.h"
#include "core/enum_text.h"
#include "core/error.h"
#include "core/fuzz_rules.h"
#include "core/verdict.h"

// An optional field is written as null when absent.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& json, const std::optional<T>& value) {
    if (value)
      json = *value;
    else
      json = nullptr;
  }
  template <class BasicJson>
  static void from_json(const BasicJson& json, std::optional<T>& value) {
    if (json.is_null())
      value.reset();
    else
      value = json.template get<T>();
  }
};
}  // namespace nlohmann

namespace vexb::blockhost {

// One line of the protocol, parsed.
using Message = nlohmann::json;

enum class Op { kLoad, kThread, kSignature, kRevision, kCheck, kFuzz, kTrace, kRun };
inline constexpr EnumText<Op> kOpNames[] = {
    {Op::kLoad, "load"},   {Op::kThread, "thread"}, {Op::kSignature, "signature"}, {Op::kRevision, "revision"},
    {Op::kCheck, "check"}, {Op::kFuzz, "fuzz"},     {Op::kTrace, "trace"},         {Op::kRun, "run"},
};
static_assert(InOrder(kOpNames, Op::kRun), "kOpNames lists every Op once, in order");
// "load", "thread", ...
inline const char* OpName(Op op) { return TextOf(kOpNames, op); }

// A message that does not hold what its kind needs: the text names the
// field or the op. A request that cannot be read is a bad request (kUsage).
class ProtocolError : public Error {
 public:
  explicit ProtocolError(const std::string& message) : Error(kUsage, message) {}
};

// The value of an enum that travels as its text in `table`; throws
// ProtocolError for a text of no value, naming `what` it should be.
template <class Enum, std::size_t N>
Enum ReadEnum(const Message& json, const EnumText<Enum> (&table)[N], const char* what) {
  if (!json.is_string()) throw ProtocolError(std::string(what) + " " + json.dump() + " is no text");
  const std::optional<Enum> value = ValueOf(table, json.get<std::string>());
  if (!value) throw ProtocolError("no " + std::string(what) + " '" + json.get<std::string>() + "'");
  return *value;
}

inline void to_json(Message& json, Result result) { json = ResultWord(result); }
inline void from_json(const Message& json, Result& result) { result = ReadEnum(json, kResultWords, "result"); }

// A fuzz rule travels as its id.
inline void to_json(Message& json, FuzzRule rule) { json = RuleText(rule).id; }
inline void from_json(const Message& json, FuzzRule& rule) {
  for (const FuzzRuleText& known : kFuzzRules)
    if (json == known.id) {
      rule = known.value;
      return;
    }
  throw ProtocolError("no fuzz rule " + json.dump());
}

}  // namespace vexb::blockhost

namespace vexb {

// A role travels as its name.
inline void to_json(blockhost::Message& json, Role role) { json = RoleName(role); }
inline void from_json(const blockhost::Message& json, Role& role) {
  if (!json.is_string()) throw blockhost::ProtocolError("role " + json.dump() + " is no text");
  const std::optional<Role> named = blockhost::RoleByName(json.get<std::string>());
  if (!named) throw blockhost::ProtocolError("no role '" + json.get<std::string>() + "'");
  role = *named;
}

}  // namespace vexb

namespace vexb::blockhost {

// A variable as the plug-in's file describes it.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DescribedVariable, name, role)

// What a worker sends before its answer, a line each: that a check of many
// runs goes on (the time limit starts again), a line of the trace, or what
// it knows of its end as it goes, or the call it is about to make. Each is
// told by its first field.
enum class Note { kProgress, kTrace, kEnding, kDoing };
inline constexpr EnumText<Note> kNoteFields[] = {
    {Note::kProgress, "progress"},
    {Note::kTrace, "trace"},
    {Note::kEnding, "during"},
    {Note::kDoing, "doing"},
};
static_assert(InOrder(kNoteFields, Note::kDoing), "kNoteFields lists every Note once, in order");
// The note `message` is, or none: then it is the answer.
inline std::optional<Note> NoteOf(const Message& message) {
  for (const EnumText<Note>& note : kNoteFields)
    if (message.contains(note.text)) return note.value;
  return std::nullopt;
}
struct ProgressNote {
  bool progress = true;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ProgressNote, progress)
struct TraceNote {
  std::string trace;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TraceNote, trace)
// Written by the crash and exit handlers, which write the text themselves
// (no allocation there) and only the fields that apply: a field a note lacks
// reads as its default.
struct EndingNote {
  std::string during;  // the call the plug-in was in
  std::string died;    // an exception's name and address (Windows)
  bool aborted = false;
  bool exited = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EndingNote, during, died, aborted, exited)
// The call the worker is about to make into the plug-in: "step 5, block 2:
// Calculate with a = 1 (0x1p+0), w = inf", and the index of the fuzz run's
// step it is part of (-1 outside fuzz).
struct DoingNote {
  std::string doing;
  int step = -1;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DoingNote, doing, step)

// Any request's answer when it could not be carried out.
struct ErrorReply {
  std::string error;
  int status = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ErrorReply, error, status)

struct Binding {
  bool complete = false;
  int huge_value_calls = 0;
  int incompatible_calls = 0;
  std::string detail;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Binding, complete, huge_value_calls, incompatible_calls, detail)

// Loaded, or not with the status and error; the binding where the library
// was loaded (a plug-in or not). `refused` is the supervisor's own: no worker
// was asked, the file is no plug-in of any worker here.
struct LoadReply {
  bool loaded = false;
  int status = 0;
  std::string error;
  std::optional<Binding> binding;
  bool refused = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LoadReply, loaded, status, error, binding, refused)
struct LoadRequest {
  using Reply = LoadReply;
  static constexpr Op kOp = Op::kLoad;
  std::string plugin;  // as the user named it, in every message
  std::string whole;   // its whole path, which the worker loads
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LoadRequest, plugin, whole)

// A request that has no field but its op.
template <Op op, class ReplyType>
struct BareRequest {
  using Reply = ReplyType;
  static constexpr Op kOp = op;
};
template <Op op, class ReplyType>
void to_json(Message& json, const BareRequest<op, ReplyType>&) {
  json = Message::object();
}
template <Op op, class ReplyType>
void from_json(const Message&, BareRequest<op, ReplyType>&) {}

struct ThreadReply {
  bool thread = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ThreadReply, thread)
using ThreadRequest = BareRequest<Op::kThread, ThreadReply>;

struct SignatureReply {
  std::string signature;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SignatureReply, signature)
struct SignatureRequest {
  using Reply = SignatureReply;
  static constexpr Op kOp = Op::kSignature;
  std::optional<std::string> given;  // the signature to try; none: found by asking the plug-in
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SignatureRequest, given)

struct RevisionReply {
  int revision = 0;
  unsigned flag = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RevisionReply, revision, flag)
struct RevisionRequest {
  using Reply = RevisionReply;
  static constexpr Op kOp = Op::kRevision;
  std::string signature;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RevisionRequest, signature)

struct CheckReply {
  Result result = Result::kFail;
  std::string detail;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CheckReply, result, detail)
struct CheckRequest {
  using Reply = CheckReply;
  static constexpr Op kOp = Op::kCheck;
  std::string name;
  std::string signature;
  bool given = false;  // the signature was given, not found
  int revision = 0;
  std::optional<std::string> references;
  std::vector<DescribedVariable> variables;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CheckRequest, name, signature, given, revision, references, variables)

struct FuzzReply {
  std::uint64_t runs = 0;        // played
  std::optional<FuzzRule> rule;  // the rule the last played broke; none: none did
  std::string detail;
  int step = -1;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FuzzReply, runs, rule, detail, step)
struct FuzzRequest {
  using Reply = FuzzReply;
  static constexpr Op kOp = Op::kFuzz;
  std::uint64_t seed = 0;
  std::uint64_t runs = 1;
  unsigned blocks = 0;
  unsigned calls = 0;
  std::string signature;
  int revision = 0;
  std::vector<DescribedVariable> variables;  // as the plug-in's file describes them
  std::vector<std::uint32_t> keep;           // the steps to play of the first run; empty: all
  bool tell = false;                         // a DoingNote before every call
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FuzzRequest, seed, runs, blocks, calls, signature, revision, variables, keep, tell)

struct TraceReply {
  bool ok = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TraceReply, ok)
using TraceRequest = BareRequest<Op::kTrace, TraceReply>;

struct RunReply {
  std::vector<std::vector<std::uint64_t>> steps;  // the variables' bits after each step
  std::vector<std::string> notes;
  std::string stray;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RunReply, steps, notes, stray)
struct RunRequest {
  using Reply = RunReply;
  static constexpr Op kOp = Op::kRun;
  std::string signature;
  std::vector<std::pair<std::size_t, std::uint64_t>> sets;  // variable, bits: before the first step
  std::vector<std::size_t> columns;                         // the variables the rows give
  std::vector<std::vector<std::optional<std::uint64_t>>> rows;
  std::size_t steps = 1;
  std::vector<DescribedVariable> variables;  // as the plug-in's file describes them, to name them
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RunRequest, signature, sets, columns, rows, steps, variables)

// Throws ProtocolError naming the first field of `message` that `expected`
// (the same message as its struct writes it) does not have.
void RefuseUnknownFields(const Message& message, const Message& expected, const std::string& where);

// `message` read as a T: every field of T present, no other.
template <class T>
T Decode(const Message& message, const std::string& where) {
  if (!message.is_object()) throw ProtocolError(where + ": not an object");
  T value;
  try {
    message.get_to(value);
  } catch (const nlohmann::json::out_of_range& error) {
    // "key 'x' not found"; a misspelt name is an unknown field too.
    std::string text = where + ": " + error.what();
    try {
      RefuseUnknownFields(message, Message(T{}), where);
    } catch (const ProtocolError& unknown) {
      text += std::string("; ") + unknown.what();
    }
    throw ProtocolError(text);
  } catch (const nlohmann::json::type_error& error) {
    throw ProtocolError(where + ": " + error.what());
  }
  RefuseUnknownFields(message, Message(value), where);
  return value;
}

// A request as it goes to the worker.
template <class Request>
Message Encode(const Request& request) {
  Message message = request;
  message["op"] = OpName(Request::kOp);
  return message;
}

// The operation a request asks for; throws ProtocolError for none or one
// this worker does not know.
Op RequestOp(const Message& request);

// The request's fields, without its op, read as a Request.
template <class Request>
Request DecodeRequest(const Message& request) {
  Message fields = request;
  fields.erase("op");
  return Decode<Request>(fields, std::string("request '") + OpName(Request::kOp) + "'");
}

// A message as one line of the protocol: a JSON text on one line, bytes that
// are not UTF-8 replaced.
std::string OneLine(const Message& value);

}  // namespace vexb::blockhost
