// One adapter per supported terminal or editor: it tells from a session's `SessionMeta` that the
// session ran there, and brings the session's tab, pane or window to the front. iTerm2 and
// Terminal find the exact tab by its terminal device through AppleScript; WezTerm activates the
// pane with its command-line tool; Warp opens the session's directory; Android Studio and the six
// VS Code family editors can only be brought forward as applications (an editor through its own
// bundle where one can be found).
//
// Adapters hold no state beyond the runner they start programs through (which must outlive them),
// so one instance serves every thread. `focus` blocks while its programs run and gives false when
// nothing was brought forward; it lets no failure of the helpers escape.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/process_runner.h"
#include "focus/session_meta.h"

namespace zorvane::focus {

class TerminalAdapter {
 public:
  virtual ~TerminalAdapter() = default;
  // Becomes FocusResult::provider on success and prefixes the failure texts of the focus service.
  virtual const std::string& name() const = 0;
  // The record shows that the session ran in this terminal or editor.
  virtual bool match(const SessionMeta& meta) const = 0;

  // One attempt as the focus service makes it. `reason` says why it failed ("" stands for "not
  // matched"). `host` is set by an adapter that selected the session inside a multiplexer or a
  // terminal's own panes without raising any window (tmux, WezTerm's panes on Linux): the service
  // then goes on with the adapters that match `host`, the record of the terminal that shows it.
  struct Attempt {
    bool ok = false;
    std::string reason;
    std::optional<SessionMeta> host;
  };
  virtual Attempt attempt(const SessionMeta& meta) const = 0;

  // Bringing the session to the front succeeded: the attempt's outcome.
  bool focus(const SessionMeta& meta) const { return attempt(meta).ok; }
};

// An adapter that can only tell whether it brought the session forward, not why it could not.
class PlainAdapter : public TerminalAdapter {
 public:
  Attempt attempt(const SessionMeta& meta) const final { return {bring_forward(meta), "", std::nullopt}; }

 protected:
  virtual bool bring_forward(const SessionMeta& meta) const = 0;
};

using AdapterPtr = std::shared_ptr<const TerminalAdapter>;

// The AppleScript texts that search every iTerm2 session, or every Terminal tab, for the device
// `tty` (compared with and without its first "/dev/"), bring the first match to the front and
// print true, or print false when none matches.
std::string _iterm2_focus_script(std::string_view tty);
std::string _terminal_focus_script(std::string_view tty);

// Brings a VS Code family editor forward: its own bundle (from the editor's process, then from
// the record's paths) activated, then opened on the session's directory, then opened bare, then
// the first of `app_names` that opens on the directory, then the first that activates.
bool _focus_vscode_family(const SessionMeta& meta, const std::vector<std::string>& app_names,
                          ProcessRunner& runner);

class Iterm2Adapter final : public PlainAdapter {
 public:
  explicit Iterm2Adapter(ProcessRunner& runner) : runner_(runner) {}
  const std::string& name() const override;
  bool match(const SessionMeta& meta) const override;

 protected:
  bool bring_forward(const SessionMeta& meta) const override;

 private:
  ProcessRunner& runner_;
};

class TerminalAppAdapter final : public PlainAdapter {
 public:
  explicit TerminalAppAdapter(ProcessRunner& runner) : runner_(runner) {}
  const std::string& name() const override;
  bool match(const SessionMeta& meta) const override;

 protected:
  bool bring_forward(const SessionMeta& meta) const override;

 private:
  ProcessRunner& runner_;
};

class WezTermAdapter final : public PlainAdapter {
 public:
  explicit WezTermAdapter(ProcessRunner& runner) : runner_(runner) {}
  const std::string& name() const override;
  bool match(const SessionMeta& meta) const override;

 protected:
  bool bring_forward(const SessionMeta& meta) const override;

 private:
  ProcessRunner& runner_;
};

class WarpAdapter final : public PlainAdapter {
 public:
  explicit WarpAdapter(ProcessRunner& runner) : runner_(runner) {}
  const std::string& name() const override;
  bool match(const SessionMeta& meta) const override;

 protected:
  bool bring_forward(const SessionMeta& meta) const override;

 private:
  ProcessRunner& runner_;
};

class AndroidStudioAdapter final : public PlainAdapter {
 public:
  explicit AndroidStudioAdapter(ProcessRunner& runner) : runner_(runner) {}
  const std::string& name() const override;
  bool match(const SessionMeta& meta) const override;

 protected:
  bool bring_forward(const SessionMeta& meta) const override;

 private:
  ProcessRunner& runner_;
};

// The editors differ only in name, family key and application names.
class VSCodeFamilyAdapter : public PlainAdapter {
 public:
  const std::string& name() const override { return name_; }
  // The record's editor family key is this adapter's.
  bool match(const SessionMeta& meta) const override;
  const std::vector<std::string>& app_names() const { return app_names_; }

 protected:
  bool bring_forward(const SessionMeta& meta) const override;
  VSCodeFamilyAdapter(std::string name, std::string family_key, std::vector<std::string> app_names,
                      ProcessRunner& runner)
      : name_(std::move(name)), family_key_(std::move(family_key)), app_names_(std::move(app_names)), runner_(runner) {}

 private:
  std::string name_;
  std::string family_key_;
  std::vector<std::string> app_names_;
  ProcessRunner& runner_;
};

class CursorAdapter final : public VSCodeFamilyAdapter {
 public:
  explicit CursorAdapter(ProcessRunner& runner)
      : VSCodeFamilyAdapter("Cursor", "cursor", {"Cursor", "Cursor Nightly"}, runner) {}
};

class WindsurfAdapter final : public VSCodeFamilyAdapter {
 public:
  explicit WindsurfAdapter(ProcessRunner& runner)
      : VSCodeFamilyAdapter("Windsurf", "windsurf", {"Windsurf", "Windsurf Next"}, runner) {}
};

class TraeAdapter final : public VSCodeFamilyAdapter {
 public:
  explicit TraeAdapter(ProcessRunner& runner)
      : VSCodeFamilyAdapter("Trae", "trae", {"Trae", "Trae Beta"}, runner) {}
};

class VSCodeInsidersAdapter final : public VSCodeFamilyAdapter {
 public:
  explicit VSCodeInsidersAdapter(ProcessRunner& runner)
      : VSCodeFamilyAdapter("VSCodeInsiders", "vscode_insiders", {"Visual Studio Code - Insiders", "Code - Insiders"},
                            runner) {}
};

class VSCodiumAdapter final : public VSCodeFamilyAdapter {
 public:
  explicit VSCodiumAdapter(ProcessRunner& runner)
      : VSCodeFamilyAdapter("VSCodium", "vscodium", {"VSCodium"}, runner) {}
};

// A JetBrains IDE session that also carries VS Code markers is not a VS Code session.
class VSCodeTerminalAdapter final : public VSCodeFamilyAdapter {
 public:
  explicit VSCodeTerminalAdapter(ProcessRunner& runner)
      : VSCodeFamilyAdapter("VSCode", "vscode", {"Visual Studio Code", "Code"}, runner) {}
  bool match(const SessionMeta& meta) const override;
};

// One instance of each macOS adapter in their order: iTerm2, Terminal, WezTerm, Warp,
// AndroidStudio, Cursor, Windsurf, Trae, VSCodeInsiders, VSCodium, VSCode.
std::vector<AdapterPtr> macos_adapters(ProcessRunner& runner);

// The order for this system (chosen by file in the build): `macos_adapters` on macOS,
// `linux_adapters` (linux_adapters.h) elsewhere.
std::vector<AdapterPtr> default_adapters(ProcessRunner& runner);

}  // namespace zorvane::focus
