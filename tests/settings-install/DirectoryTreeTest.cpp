// Folder helpers of the installer.
#include "InstallTestSupport.h"

#include "engine/StringUtil.h"
#include "settings/DirectoryTree.h"

#include <gtest/gtest.h>

using namespace zvtest;

TEST(DirectoryTree, CreatesNestedFoldersAndAcceptsExistingOnes)
{
    TempDir dir;
    // Both separators are accepted in one path.
    const std::wstring deep = dir.File(L"a\\b/c");
    EXPECT_TRUE(CreateDirectoryTree(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    // A folder that already exists counts as success; an empty path does not.
    EXPECT_TRUE(CreateDirectoryTree(deep));
    EXPECT_FALSE(CreateDirectoryTree(L""));
    // A file in the way is not a folder.
    WriteText(dir.File(L"file"), "x");
    EXPECT_FALSE(CreateDirectoryTree(dir.File(L"file")));
    // A file in the way fails both for itself and for a path below it.
    EXPECT_FALSE(CreateDirectoryTree(dir.File(L"file\\sub")));
}

TEST(DirectoryTree, CopiesMeasuresAndRemovesATree)
{
    TempDir dir;
    const std::wstring source = dir.MakeDir(L"source");
    ASSERT_TRUE(CreateDirectoryTree(zv::JoinPath(source, L"sub\\deeper")));
    WriteText(zv::JoinPath(source, L"one.txt"), "12345");
    WriteText(zv::JoinPath(source, L"sub\\two.txt"), "123");
    WriteText(zv::JoinPath(source, L"sub\\deeper\\three.txt"), "1");
    SetFileAttributesW(zv::JoinPath(source, L"sub\\two.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // Sizes are summed over nested files: 5 + 3 + 1 = 9. A missing folder gives 0.
    EXPECT_EQ(DirectorySize(source), 9u);
    EXPECT_EQ(DirectorySize(dir.File(L"missing")), 0u);

    const std::wstring target = dir.File(L"target\\nested");
    // Missing parents of the target are created.
    CopyDirectoryTree(source, target);
    EXPECT_EQ(ReadText(zv::JoinPath(target, L"sub\\deeper\\three.txt")), "1");
    EXPECT_EQ(DirectorySize(target), 9u);
    // A missing source creates no target.
    CopyDirectoryTree(dir.File(L"missing"), dir.File(L"never"));
    EXPECT_FALSE(PathExists(dir.File(L"never")));

    // Read-only files go too.
    EXPECT_TRUE(RemoveDirectoryTree(source));
    EXPECT_FALSE(PathExists(source));
    // Removing a folder that is already gone returns false.
    EXPECT_FALSE(RemoveDirectoryTree(source));
}

TEST(DirectoryTree, SameFolderIsDecidedByIdentity)
{
    TempDir dir;
    const std::wstring a = dir.MakeDir(L"Folder");
    const std::wstring b = dir.MakeDir(L"Other");
    // Case and a trailing separator do not matter, and ".." is resolved. A missing folder, or two
    // empty paths, never count as the same.
    EXPECT_TRUE(IsSameFolder(a, zv::ToLower(a) + L"\\"));
    EXPECT_TRUE(IsSameFolder(a, zv::JoinPath(b, L"..\\Folder")));
    EXPECT_FALSE(IsSameFolder(a, b));
    EXPECT_FALSE(IsSameFolder(a, dir.File(L"missing")));
    EXPECT_FALSE(IsSameFolder(L"", L""));
}

TEST(DirectoryTree, RootFolders)
{
    struct Case {
        const wchar_t* path;
        bool root;
    };
    // A drive with or without a separator, a drive path whose "." or ".." resolves back to the
    // drive, and a UNC share with or without a trailing separator are roots. Any folder below them
    // is not.
    const Case cases[] = {
        {L"C:\\", true},           {L"C:", true},
        {L"c:/", true},            {L"C:\\.\\", true},
        {L"C:\\Users\\..", true},  {L"\\\\server\\share", true},
        {L"\\\\server\\share\\", true}, {L"C:\\Zentrove", false},
        {L"\\\\server\\share\\Zentrove", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsRootFolder(c.path), c.root) << zv::WideToUtf8(c.path);
}
