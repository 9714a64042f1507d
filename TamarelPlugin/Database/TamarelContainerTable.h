// The plug-in's fixed containers (keys 1-22), indexed by key; rows 0 and 23 are empty sentinels.
// Shared by the database (its fixed rows, its views) and the content plug-in (object identifiers).
#pragma once

#include <stdint.h>

struct ContainerItemInfo {
  int mKey;
  int mParentKey;
  const char* mName;       // English title, translated when the database stores it
  const char* mClassName;  // UPnP class without the leading "object."
  int mMediaType;
  int mMediaAttribute;     // index into sMediaAttribute_Name, -1 none
  const char* mContainerUpdateID;
};

enum {
  kContainer_Root_ID = 1,
  kContainer_AllMedia_ID = 2,
  kContainer_Music_ID = 3,
  kContainer_AllMusics_ID = 4,
  kContainer_MyMusics_ID = 5,
  kContainer_MusicAlbum_ID = 6,
  kContainer_MusicArtist_ID = 7,
  kContainer_MusicGenre_ID = 8,
  kContainer_Video_ID = 9,
  kContainer_AllVideos_ID = 10,
  kContainer_MyVideos_ID = 11,
  kContainer_Picture_ID = 12,
  kContainer_AllPictures_ID = 13,
  kContainer_MyPictures_ID = 14,
  kContainer_Playlist_ID = 15,
  kContainer_AllPlaylists_ID = 16,
  kContainer_MyPlaylists_ID = 17,
  kContainer_VideoDate_ID = 18,
  kContainer_PictureDate_ID = 19,
  kContainer_MusicAlbumIndex_ID = 20,
  kContainer_MusicArtistIndex_ID = 21,
  kContainer_MusicGenreIndex_ID = 22,
  kContainer_LastBuiltinContainer_ID = 22,
};

enum {
  kMediaType_Unknown = 0,
  kMediaType_Image = 1,
  kMediaType_Audio = 2,
  kMediaType_Video = 3,
  kMediaType_Playlist = 4,
  kMediaType_Subtitle = 5,
  kMediaType_LastMediaType_ID = 5,
};

constexpr ContainerItemInfo sTamarelContainerItemInfo[24] = {
    {0, 0, nullptr, nullptr, 0, -1, nullptr},
    {1, 0, "", "container", 0, -1, nullptr},
    {2, 1, "All Media", "container", 0, -1, nullptr},
    {3, 1, "Music", "container", 2, -1, nullptr},
    {4, 3, "All Music", "container", 2, -1, "1"},
    {5, 3, "My Music", "container.storageFolder", 2, -1, nullptr},
    {6, 3, "By Album", "container.album.musicAlbum", 2, 3, nullptr},
    {7, 3, "By Artist", "container.person.musicArtist", 2, 1, nullptr},
    {8, 3, "By Genre", "container.genre.musicGenre", 2, 2, nullptr},
    {9, 1, "Video", "container", 3, -1, nullptr},
    {10, 9, "All Videos", "container", 3, -1, "1"},
    {11, 9, "My Videos", "container.storageFolder", 3, -1, nullptr},
    {12, 1, "Picture", "container", 1, -1, nullptr},
    {13, 12, "All Pictures", "container", 1, -1, "1"},
    {14, 12, "My Pictures", "container.storageFolder", 1, -1, nullptr},
    {15, 1, "Playlists", "container", 4, -1, nullptr},
    {16, 15, "All Playlists", "container", 4, -1, nullptr},
    {17, 15, "My Playlists", "container.storageFolder", 4, -1, nullptr},
    {18, 9, "By Date", "container", 3, 4, nullptr},
    {19, 12, "By Date", "container.album.photoAlbum", 1, 4, nullptr},
    {20, 3, "By Album/Index", "container.album.musicAlbum", 2, 3, nullptr},
    {21, 3, "By Artist/Index", "container.person.musicArtist", 2, 1, nullptr},
    {22, 3, "By Genre/Index", "container.genre.musicGenre", 2, 2, nullptr},
    {0, 0, nullptr, nullptr, 0, -1, nullptr},
};

// Whether built-in view aKey is anAncestor or lies below it (a key outside the table is below nothing).
constexpr bool TamarelViewWithin(int64_t aKey, int64_t anAncestor) {
  for (int theSteps = 0; aKey >= kContainer_Root_ID && aKey <= kContainer_LastBuiltinContainer_ID && theSteps < 8;
       ++theSteps) {
    if (aKey == anAncestor) return true;
    if (aKey == kContainer_Root_ID) break;
    aKey = sTamarelContainerItemInfo[aKey].mParentKey;
  }
  return false;
}

// Column names of the media attributes (index = ContainerItemInfo::mMediaAttribute).
constexpr const char* sMediaAttribute_Name[5] = {"Title", "Creator", "Genre", "Album", "DateTime"};
// Table holding each attribute column: "MediaAttribute" for 0-3, "MediaItem" for the date.
constexpr const char* sMediaAttribute_Table[5] = {"MediaAttribute", "MediaAttribute", "MediaAttribute",
                                                  "MediaAttribute", "MediaItem"};

enum {
  kMediaAttribute_None = -1,
  kMediaAttribute_Title = 0,
  kMediaAttribute_Creator = 1,
  kMediaAttribute_Genre = 2,
  kMediaAttribute_Album = 3,
  kMediaAttribute_DateTime = 4,
};

// By media type (0-5): the class of its items, and its "All" container.
constexpr const char* sMediaTypeClassName[6] = {nullptr, "item.imageItem.photo", "item.audioItem.musicTrack",
                                                "item.videoItem", "container.playlistContainer", nullptr};
constexpr int sMediaTypeRefID[6] = {0, 13, 4, 10, 16, 0};

// Class prefix to media type; ended by a null row.
struct MediaClassToMimeType {
  const char* mClassPrefix;
  int mMediaType;
};
constexpr MediaClassToMimeType sMediaClassToMimeType[4] = {
    {"object.item.imageItem", 1}, {"object.item.audioItem", 2}, {"object.item.videoItem", 3}, {nullptr, 0}};
