// One call function per gateway API the native side calls. Each builds the API's parameters and hands
// them to the network hub; the outcome reaches the delegate (null: nobody) on the main thread. The caller
// gets no cell id, so the delegate must live until its reply has been delivered. Every parameter is UTF-8
// text; numbers travel as decimal texts.
#pragma once

#include <string>
#include <vector>

class CVGatuCallBack;

// Collects ("playlists") and play logging.
void addSongsToCollect(const std::string& listId, const std::string& songId, CVGatuCallBack* delegate);
void gatuAddSongs(const std::string& listId, const std::vector<std::string>& songIds,
                  CVGatuCallBack* delegate);
void gatuGetCollectByUser(const std::string& userId, CVGatuCallBack* delegate);
// "time" is the moment of the call in milliseconds since 1970.
void gatuAddPlayLog(const std::string& songId, const std::string& collectId, const std::string& userId,
                    const std::string& type, const std::string& startPoint, CVGatuCallBack* delegate);
void gatuGetCollectDetail(const std::string& listId, CVGatuCallBack* delegate);
void gatuDeleteCollect(const std::string& listId, CVGatuCallBack* delegate);

// Search and feedback.
void gatuGetHotSearchWords(CVGatuCallBack* delegate);
void gatuSearchAutoTips(const std::string& key, CVGatuCallBack* delegate);
void gatuSendFeedback(const std::string& rawCategoryId, const std::string& content, const std::string& phone,
                      const std::string& email, CVGatuCallBack* delegate);

// Sign-in, registration and the account. The sign-in with password or SMS code and the registration
// carry the device identity in their header.
void gatuGenerateQrCode(CVGatuCallBack* delegate);
void gatuQrCodeLogin(const std::string& lgToken, CVGatuCallBack* delegate);
void gatuGetUserInfoByUserId(const std::string& userId, CVGatuCallBack* delegate);
void gatuCorvoSignIn(CVGatuCallBack* delegate);
void gatuGetCountryCode(CVGatuCallBack* delegate);
void gatuLogout(CVGatuCallBack* delegate);
void gatuLogin(const std::string& account, const std::string& password, CVGatuCallBack* delegate);
// countryCode is sent only when not empty.
void gatuLoginMobileSmsCode(const std::string& mobile, const std::string& countryCode,
                            const std::string& smsCode, CVGatuCallBack* delegate);
void gatuValidateLoginMobile(const std::string& mobile, const std::string& countryCode,
                             CVGatuCallBack* delegate);
void gatuRegister(const std::string& account, const std::string& password, const std::string& validateCode,
                  CVGatuCallBack* delegate, const std::string& nickName, const std::string& countryCode);
// An empty checkExist is sent as "0".
void gatuSendSmsCode(const std::string& account, const std::string& checkExist,
                     const std::string& countryCode, CVGatuCallBack* delegate);
void gatuVerifySmsCode(const std::string& account, const std::string& code, CVGatuCallBack* delegate);

// Favourites. gatuGetFavorites asks for the first page of up to 1000 entries of the type.
void gatuFavoriteSong(const std::string& songId, CVGatuCallBack* delegate);
void gatuUnfavoriteSong(const std::string& songId, CVGatuCallBack* delegate);
void gatuUnfavoriteCollect(const std::string& collectId, CVGatuCallBack* delegate);
void gatuGetFavorites(const std::string& userId, const std::string& type, CVGatuCallBack* delegate);
