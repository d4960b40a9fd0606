// The JSON texts of the page events, built from a source's notification. Member order is part of what
// the pages read, so each builder writes its members in a fixed order.
#pragma once

#include <string>
#include <utility>
#include <vector>

class CVMusic;

// Ids the sources hold as decimal texts become JSON integers (0 when not a number).
std::string playerStatusPayload(int audioEventCode);
// Empty when the index is not a position in the list. A null entry gives an empty "currentSong".
std::string playItemChangedPayload(const std::vector<CVMusic*>& songs, int currentIndex);
std::string downloadStatusPayload(int status, const std::string& songId);
// (song id text, progress 0..1) per running download, in the manager's order.
std::string downloadProgressPayload(const std::vector<std::pair<std::string, float>>& downloads);
std::string importedAudioPayload(int operation, const std::vector<CVMusic*>& songs);
// Empty for a change other than 1 (added) or 2 (removed).
std::string songFavoritePayload(int change, const std::string& id);
std::string collectFavoritePayload(int change, const std::string& id);
std::string albumFavoritePayload(int change, const std::string& id);
std::string collectSongsPayload(const std::string& collectId);
// The user's record followed by "event"; the logout form (the "event" member alone) for an empty user
// id or a record that is not a JSON object.
std::string userChangedPayload(const std::string& userId, const std::string& userInfoJson);
