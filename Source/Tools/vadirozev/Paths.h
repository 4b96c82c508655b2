// Where the host finds its resources and temporary folder, and the checks it makes on the files and
// folders a user names before a job starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Host {

// The resource folder of the HTML5 job, with its trailing separator: ../share/VaDirozEv/Html5/ beside
// the executable when installed, else the source tree's Resources/Html5/.
std::string DefaultResourceFolder();
// The system's temporary folder, with its trailing separator.
std::string DefaultTempFolder();

// Path made absolute against Base (the working folder when empty), lexically normal.
std::string AbsolutePath(const std::string& Path, const std::string& Base = "");
// Folder with exactly one trailing separator.
std::string WithTrailingDelim(const std::string& Folder);

// TUsageError naming What when one of Outputs is the same file as one of Inputs (links and hard links
// followed), before anything is written.
void CheckOutputsAreNotInputs(const std::vector<std::string>& Outputs, const std::vector<std::string>& Inputs,
                              std::string_view What);
// TInputError naming What when FileName is not a readable file.
void CheckReadableFile(const std::string& FileName, std::string_view What);
// TInputError naming What when Folder cannot be created or written. Without Create a folder still
// missing is not made: the nearest one that exists must be able to take it.
void CheckWritableFolder(const std::string& Folder, std::string_view What, bool Create = true);
// The same for the folder that will hold FileName, without making it: MakeFoldersOf does that once
// the job is about to start, so that a job that never starts leaves no folder behind.
void CheckWritableFolderOf(const std::string& FileName, std::string_view What);
// Makes the missing folders that will hold Files.
void MakeFoldersOf(const std::vector<std::string>& Files);

}  // namespace Host
