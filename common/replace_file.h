// Writing a file anew without harm to the one it replaces: the new content
// goes to a temporary file beside the target and is renamed into place only
// once it is complete, so that a failed write leaves nothing behind and an
// existing file stays as it was until then. Shared by the writers that must
// not leave partial output (the file conversion, the layered PSD export).
#pragma once

#include <string>

namespace filereplace {

class Replacement {
  public:
    Replacement() = default;
    // Removes a temporary file that was not renamed into place.
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Plans the write of `target`. A regular file, new or existing (a link is
    // followed to the file it names), gets an empty temporary file in the
    // same folder, named from `prefix`, with the permissions a new file would
    // get or those of the file it replaces. A name that a rename cannot serve
    // (a device, a pipe, a link to nothing) is to be written directly.
    // Answers 0, or the errno that refuses the write: that of the target's
    // status (ENOENT aside), EISDIR for a folder, that of the write access to
    // an existing file, that of creating the temporary file, or EEXIST when
    // no temporary name was free.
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
    int createTemporary(const char* prefix, bool keepMode, unsigned mode);

    std::string m_target; // what the temporary file replaces
    std::string m_temp;
    bool m_done = false;
};

} // namespace filereplace
