// What the tool rules of the configuration ("rules.tools") say about the commands themselves: which
// commands the session wrapper wraps, and whether a tool is an assistant or a build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace zorvane {

// How a tool's screen is read. An assistant draws a screen of its own (an input box, dialogs,
// a footer of key hints); a build writes lines, and a program it runs may ask on the last of them.
enum class ToolKind { kAssistant, kBuild };

// The kind a rule gives its tool: its "kind" ("assistant" or "build"), else the kind of the
// default rule of the same name, else assistant. A tool without a rule is read as a build: its
// lines are read as written, with the common patterns alone.
ToolKind tool_kind(const Json& rule);

// Whether `name` can name a wrapped command: lower-case letters, digits, ".", "+", "-" and "_",
// starting with a letter or a digit, at most 64 bytes, and not one of the shell words and
// built-ins that the wrapper must never take over (cd, exec, command, …). The wrapper defines a
// shell function of each name, so nothing else may pass.
bool is_wrappable_command(std::string_view name);

// The commands the wrapper wraps, from the tool rules (`tools`, the array "rules.tools"): each
// rule's "commands" when it lists them (Maven's rule is named "maven" and wraps "mvn"), else its
// name and aliases; in order, each once, those that cannot name a command left out. Anything but
// an array stands for the default rules.
std::vector<std::string> wrapped_commands(const Json& tools);

}  // namespace zorvane
