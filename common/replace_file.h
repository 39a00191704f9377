// Writing a file anew without harm to the one it replaces: the new content
// goes to a temporary file beside the target and is renamed into place only
// once it is complete, so that a failed write leaves nothing behind and an
// existing file stays as it was until then. Shared by the writers that must
// not leave partial output (the file conversion, the layered PSD export).
#pragma once

#include <string>

namespace filereplace {

// The folder part of `path`, with its slash (where the temporary file of a
// target goes); empty for a name without one.
std::string directoryOf(const std::string& path);

class Replacement {
  public:
    Replacement() = default;
    // Removes a temporary file that was not renamed into place.
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Decides how `target` is written, touching nothing. A regular file, new
    // or existing (a link is followed to the file it names), is to be written
    // through a temporary file in the same folder; a name that a rename cannot
    // serve (a device, a pipe, a link to nothing) is to be written directly.
    // Answers 0, or the errno that refuses the write: that of the target's
    // status (ENOENT aside), EISDIR for a folder, or that of the write access
    // to an existing file.
    int plan(const std::string& target);
    // Whether plan chose a temporary file.
    bool planned() const { return m_planned; }
    // The file the temporary file is to replace or create (after plan).
    const std::string& target() const { return m_target; }
    // Creates the empty temporary file plan chose, named from `prefix`, with
    // the permissions a new file would get or those of the file it replaces.
    // Answers 0 (also when nothing was planned), the errno of creating it, or
    // EEXIST when no temporary name was free.
    int create(const char* prefix);
    // plan, then create.
    int prepare(const std::string& target, const char* prefix);

    bool temporary() const { return !m_temp.empty(); }
    // The temporary file's name; empty when the target is written directly.
    const std::string& temporaryName() const { return m_temp; }
    // Gives the temporary file up: the target is written directly.
    void writeDirectly();
    // Renames the temporary file over the target: 0 or errno. Nothing to do
    // (0) when the target is written directly.
    int commit();

  private:
    std::string m_target; // what the temporary file replaces
    std::string m_temp;
    bool m_planned = false;
    bool m_keepMode = false; // the temporary file takes the replaced file's mode
    unsigned m_mode = 0;
    bool m_done = false;
};

} // namespace filereplace
