// The few operating system calls the tools make, behind one small interface
// so that POSIX systems and Windows behave the same: platform_posix.cc and
// platform_win32.cc make the calls, platform.cc holds what they share. Every
// file is opened in binary mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kel {

// Opens path for reading; returns a descriptor or -1.
int open_read(const char* path);

// Opens a plain file for reading, never waiting on what stands at path: a
// FIFO, say, put there by another user. -1 for anything but a plain file.
int open_read_plain(const char* path);

// Opens an existing file for reading and writing, or for writing alone when
// reading is not allowed; returns a descriptor or -1.
int open_update(const char* path);

// Opens path for writing, creating it empty when it is missing but never
// emptying it; returns a descriptor or -1.
int open_or_create(const char* path);

// Creates a new file with a unique name in the folder of `beside` for
// writing; returns a descriptor or -1, and the name in `name`.
int create_temp_beside(const char* beside, std::string& name);

// Opens a new, unnamed temporary file for reading and writing that goes away
// when the process ends, in the folder of `beside` where it can, else in the
// system's temporary folder; returns a descriptor or -1.
int open_scratch(const char* beside);

// Gives the file `temp` the name `name` unless a file of that name exists.
// Returns 1 when it did, 0 when `name` already existed (temp is left), -1 on
// any other failure (temp is left). Where there are hard links it is a link
// and an unlink: a kill between them, or an unlink that fails, leaves the
// file with both names.
int link_new(const char* temp, const char* name);

// Gives the file `from` the name `to` in one step, unless something of that
// name exists. Returns 1 when it did, 0 when `to` exists (from is left), -1
// on any other failure. Where the file system has no such call (FAT and
// exFAT through FUSE), it checks and renames, which is one step only for
// callers that hold a lock against each other. Never leaves the file under
// both names.
int rename_new(const char* from, const char* to);

// The paths of the code, all made and taken apart here. A separator is "/"
// or, on Windows, also "\\" and the ":" after a drive letter.
//
// The folder part of a path, with its separator, or "" for a bare name.
std::string folder_of(const std::string& path);

// The name after the folder part: folder_of(path) + name_of(path) is path.
std::string name_of(const std::string& path);

// The name in the folder: folder and a separator between them unless the
// folder is "" or ends with one.
std::string join(const std::string& folder, const std::string& name);

// The path as seen from the root, whatever folder the run starts from; ""
// when the current folder cannot be told.
std::string absolute_path(const std::string& path);

// The name of the user that PathInfo::owner gives, or the number where the
// system has no name for it.
std::string user_name(uint64_t owner);

// The name a new file created through path gets: path itself, or where its
// chain of symbolic links ends. False when the chain is too long to follow.
bool name_behind_links(const char* path, std::string& name);

// Whether anything stands at the name itself, a link that leads nowhere
// included; also when it cannot be told, so that a name that may be taken is
// never taken over. A path through a file that is not a folder names nothing.
bool name_taken(const std::string& path);

// Whether path leads to a file, a folder or anything else, through the links
// at its end (on POSIX systems; Windows looks at the name itself); also when
// it cannot be told (on POSIX systems).
bool leads_somewhere(const char* path);

// Whether a plain file stands at path, through any links: not a folder, a
// FIFO or a device, which a reader could wait on for good.
bool plain_file(const char* path);

// What a name stands for, a link at its end not followed.
struct PathInfo {
  enum Kind { kMissing, kFile, kFolder, kLink, kOther } kind = kMissing;
  uint64_t owner = 0;  // the user who owns it; 0 where files have no owners
  uint32_t mode = 0;   // its permission bits; 0 where files have no modes
  uint64_t links = 1;  // names the file has
  uint64_t device = 0, inode = 0;  // where there are hard links: the file
};
// False when it cannot be told, for any reason but a missing name.
bool path_info(const char* path, PathInfo& info);

// Whether two names that path_info looked at are names of one file, where
// a file can have more than one.
bool same_file(const PathInfo& a, const PathInfo& b);

// The user the run runs as, as PathInfo::owner gives it; 0 where files have
// no owners.
uint64_t own_user();

// Makes a folder as any new folder is made. Returns 1 when it made it, 0 when
// something of that name exists, -1 on any other failure.
int make_folder(const char* path);

// Makes a folder that only this user may enter, where the system has modes.
// Returns 1 when it made it, 0 when something of that name exists, -1 on
// any other failure.
int make_private_folder(const char* path);

// Gives a folder of this user's the mode that only this user may enter;
// false when it cannot. Where the file system keeps no modes, as FAT and
// exFAT do, the mode stays as the mount makes it.
bool keep_private(const char* folder);

// The names in a folder, without "." and ".."; false when it cannot be read.
bool folder_entries(const char* path, std::vector<std::string>& names);

// Removes an empty folder.
bool remove_folder(const char* path);

// Makes a new folder of a unique name in the system's temporary folder that
// only this user may enter; returns false when it cannot, else its name.
bool make_temp_folder(std::string& path);

// Opens path for reading unless a symbolic link stands at its name; returns
// a descriptor or -1.
int open_read_no_link(const char* path);

// Creates path for writing, failing when anything, a link included, stands
// at that name; returns a descriptor or -1.
int create_new(const char* path);

// Removes a file; returns false on failure.
bool remove_file(const char* path);

// Reads up to n bytes; returns the number read, 0 at the end, -1 on error.
// An interrupted call is retried unless a signal that ends the run was
// caught, here and in every call below that can block.
int64_t read_some(int fd, void* buf, size_t n);

// Reads up to n bytes from offset without moving the file position.
int64_t read_at(int fd, void* buf, size_t n, int64_t offset);

// Writes all n bytes at offset; returns false on failure, with the number of
// bytes that were written before it in *written when that is given.
bool write_at(int fd, const void* buf, size_t n, int64_t offset,
              size_t* written = nullptr);

// Writes all n bytes at the file position; returns false on failure, with
// the number of bytes that were written before it in *written when that is
// given.
bool write_all(int fd, const void* buf, size_t n, size_t* written = nullptr);

// Moves the file position to the start; returns false on failure.
bool seek_start(int fd);

// The size of the file as the end of its data stands now, or -1.
int64_t end_offset(int fd);

// Cuts or extends the file to size bytes.
bool truncate_to(int fd, int64_t size);

// Makes the file's data durable on its storage.
bool sync_file(int fd);

// Makes the names in the folder that holds path durable, after a file was
// linked, renamed or created there. Where the system has no such call
// (Windows, whose moves are written through), or the file system cannot sync
// a folder, there is nothing to do.
bool sync_folder(const char* path);

bool close_file(int fd);

// What fstat tells about an open file.
struct FileInfo {
  bool regular = false;
  bool directory = false;
  int64_t size = 0;
  uint64_t device = 0, inode = 0;  // the same pair means the same file
  uint64_t links = 1;              // names the file has
  int64_t modified = 0;            // when its bytes last changed, seconds since 1970
};

bool file_info(int fd, FileInfo& info);

// Gives the new file `to` what the file `from` has of its own beyond its
// bytes: owner, group, mode and extended attributes (access lists among
// them). False when any of it cannot be given, as when only root could.
bool copy_identity(int from, int to);

// Puts the file `temp` in the place of `name`, in one step that a reader
// never sees half done. On Windows a reader that holds name open without
// delete sharing is waited for, within lock_wait_seconds.
bool replace_file(const char* temp, const char* name);

// Whether two open files are one and the same, through any name or link.
bool same_file(const FileInfo& a, const FileInfo& b);

// How long a run waits for a lock on a file before it gives up.
extern int lock_wait_seconds;

// Takes an advisory lock on the whole file, exclusive or shared, waiting up
// to lock_wait_seconds. Returns false when it could not be had. The lock goes
// with the descriptor. Only a regular file needs one; devices and pipes get
// none.
bool lock_file(int fd, bool exclusive, bool regular);

// Takes a shared lock on the first byte of a message base's file, the byte
// that its tossers lock while they write the base, waiting up to
// lock_wait_seconds for a tosser to finish. Returns false when it could not
// be had. On POSIX systems it is a record lock, which the process loses when
// it closes any descriptor of that file: a reader opens each file once.
bool lock_first_byte(int fd);

// Gives that lock back before the file is closed, which Windows asks for.
void unlock_first_byte(int fd);

// The names in a folder one at a time, in the order the system keeps them,
// "." and ".." left out, so that a folder of any size takes the memory of
// one name.
class FolderWalk {
 public:
  FolderWalk() = default;
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;
  // False when the folder cannot be read.
  bool open(const char* path);
  // The next name; false at the end, or when the folder cannot be read on,
  // which failed() then tells.
  bool next(std::string& name);
  bool failed() const { return failed_; }

 private:
  void* handle_ = nullptr;  // the platform's own state of the walk
  bool failed_ = false;
};

// Puts standard output in binary mode, so that CR LF is written as it is.
// Only a console that is not there can fail to be so, and its first write
// fails and is reported: these have no result of their own.
void binary_stdout();

// Puts standard input in binary mode, so that CR and Ctrl-Z come as they are.
void binary_stdin();

// Puts standard error in binary mode, so that CR LF is written as it is.
void binary_stderr();

// Has the allocator give a large block back to the system when it is freed,
// so that a run that makes and drops tables batch after batch holds at its
// peak what it uses, not what it once used. Where the allocator has no such
// setting this does nothing, and the memory is only higher.
void give_back_freed_memory();

// Converts time to local time (the platform's time zone rules).
struct LocalTime {
  int year, month, day, hour, minute, second, weekday;  // month 0-11, Sun 0
};
LocalTime local_time(int64_t t);

// Catches the signals that end a run (terminate, interrupt, hang-up), so that
// the run can undo its work first, and ignores the broken pipe and file-size
// signals so that they come back as write errors. False when it cannot.
bool catch_signals();

// The signal that has been caught, or 0.
int caught_signal();

// Ends the process by the caught signal, as it would have without a handler.
[[noreturn]] void die_by_signal(int sig);

}  // namespace kel
