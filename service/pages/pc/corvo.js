// The service's pages: their half of the client's script bridge, and the parts every page shares (the
// song table, album and list cards, the page's query).
//
// A bridge call is a navigation of a hidden iframe to "raraduri://module/method?ticket=N&key=value...";
// the client answers a call that has an answer through RaRaduri._handleSuccessMessageFromNative or
// _handleErrorMessageFromNative with the call's ticket, and tells the page of events through
// RaRaduri.fireEvent once the page subscribed to them. The client keeps a page loaded while another shows
// and shows it again without loading it, so a page that shows the account's data follows it (`follow`).
'use strict';

var Corvo = (function () {
    var pending = {};
    var nextTicket = 0;
    var listeners = {};

    function parsed(data) {
        if (typeof data !== 'string') return data;
        try {
            return JSON.parse(data);
        } catch (e) {
            return data;
        }
    }

    window.RaRaduri = {
        _handleSuccessMessageFromNative: function (head, data) {
            var call = head && pending[head.ticket];
            if (!call) return;
            delete pending[head.ticket];
            call.resolve(parsed(data));
        },
        _handleErrorMessageFromNative: function (head, data) {
            var call = head && pending[head.cv_ticket];
            if (!call) return;
            delete pending[head.cv_ticket];
            call.reject(parsed(data));
        },
        fireEvent: function (name, data) {
            (listeners[name] || []).forEach(function (listener) { listener(parsed(data)); });
        }
    };

    // One bridge call; the promise settles when the client answers (calls that have no answer, such as
    // player/play, leave it pending).
    function call(module, method, args) {
        var ticket = ++nextTicket;
        var query = 'ticket=' + ticket;
        Object.keys(args || {}).forEach(function (key) {
            query += '&' + encodeURIComponent(key) + '=' + encodeURIComponent(args[key]);
        });
        var promise = new Promise(function (resolve, reject) {
            pending[ticket] = {resolve: resolve, reject: reject};
        });
        var frame = document.createElement('iframe');
        frame.style.display = 'none';
        frame.src = 'raraduri://' + module + '/' + method + '?' + query;
        document.body.appendChild(frame);
        setTimeout(function () { frame.remove(); }, 10000);
        return promise;
    }

    // A gateway call through the client (it signs and sends it); the promise has the reply's data.
    function gateway(api, param) {
        return call('gatu', 'send', {api: api, param: JSON.stringify(param || {})});
    }

    // subscribeAs: the name the client takes the subscription by, where it is not the name it fires the
    // event by (the account's changes: subscribed as UserChangeEvent, fired as UserChangedEvent).
    function on(eventName, listener, subscribeAs) {
        if (!listeners[eventName]) {
            listeners[eventName] = [];
            call('event', 'subscribe', {eventName: subscribeAs || eventName});
        }
        listeners[eventName].push(listener);
    }

    // The account's changes: subscribed as UserChangeEvent, fired as UserChangedEvent, with the account's
    // record when one signed in and nothing but the event's name when it signed out.
    var userChanged = {name: 'UserChangedEvent', subscribeAs: 'UserChangeEvent'};
    function signedIn(data) {
        return Object.keys(data || {}).some(function (key) { return key !== 'event'; });
    }

    // Runs `then` whenever the page is shown again after it was hidden: the client keeps one page per
    // side-menu row and shows it again, without loading it, when the row is chosen again.
    function whenShownAgain(then) {
        document.addEventListener('visibilitychange', function () {
            if (document.visibilityState === 'visible') then();
        });
    }

    // Keeps a page that shows the account's data in step with it while the page stays loaded. `load`
    // gives the page's nodes (or a promise of them); it runs now, again at each of the client's events
    // named in `events` (a name, or {name, subscribeAs, when(data)}: only when `when` says so), and again
    // whenever the page is shown after it was hidden, for the changes no event tells of (a song list
    // renamed or made elsewhere). Only the newest answer is shown. Returns the refresh, whose promise
    // says whether its answer is the one shown.
    function follow(what, load, events) {
        var latest = 0;
        function refresh() {
            var mine = ++latest;
            return Promise.resolve().then(load).then(function (nodes) {
                if (mine === latest) show(nodes);
                return mine === latest;
            }, function () {
                if (mine === latest) failed(what)();
                return false;
            });
        }
        (events || []).forEach(function (event) {
            if (typeof event === 'string') event = {name: event};
            on(event.name, function (data) {
                if (!event.when || event.when(data)) refresh();
            }, event.subscribeAs);
        });
        whenShownAgain(refresh);
        refresh();
        return refresh;
    }

    function query(name) { return new URLSearchParams(window.location.search).get(name) || ''; }

    function element(tag, attributes, children) {
        var node = document.createElement(tag);
        Object.keys(attributes || {}).forEach(function (key) {
            if (key === 'text') node.textContent = attributes[key];
            else if (key === 'onclick') node.addEventListener('click', attributes[key]);
            else node.setAttribute(key, attributes[key]);
        });
        (children || []).forEach(function (child) { if (child) node.appendChild(child); });
        return node;
    }

    function duration(milliseconds) {
        var seconds = Math.round(Number(milliseconds || 0) / 1000);
        var m = Math.floor(seconds / 60), s = seconds % 60;
        return (m < 10 ? '0' : '') + m + ':' + (s < 10 ? '0' : '') + s;
    }

    // The page's title row, with an optional second text.
    function title(text, sub) {
        document.title = text;
        return element('div', {class: 'title'}, [element('h1', {text: text}),
            sub ? element('span', {class: 'sub', text: sub}) : null]);
    }

    function artistName(song) {
        if (song.artistName) return song.artistName;
        if (song.singers) return song.singers;
        var vo = (song.singerVOs || [])[0];
        return vo && vo.artistName ? vo.artistName : '';
    }

    // The favourite buttons of the song tables made, each table's by song id. The client's events keep
    // them right on every page: a song favoured or no longer (here or anywhere else in the client), the
    // account signed in or out; and they are asked for again when the page shows again.
    var favouriteTables = [];
    var favouritesFollowed = false;

    function markFavourite(button, on) {
        button.classList.toggle('on', on);
        button.textContent = on ? '♥' : '♡';
    }

    function liveFavouriteTables() {
        favouriteTables = favouriteTables.filter(function (buttons) {
            return Object.keys(buttons).some(function (id) { return buttons[id].isConnected; });
        });
        return favouriteTables;
    }

    // Marks the table's buttons from the favourite ids (numbers or texts).
    function markFavourites(buttons, favouriteIds) {
        var favourite = {};
        (favouriteIds || []).forEach(function (id) { favourite[String(id)] = true; });
        Object.keys(buttons).forEach(function (id) { markFavourite(buttons[id], !!favourite[id]); });
    }

    // The client's answer for the songs of one table: which of them are favourites.
    function askFavourites(buttons) {
        var ids = Object.keys(buttons);
        if (!ids.length) return;
        call('song', 'getFavoriteIds', {ids: ids.join(',')}).then(function (data) {
            markFavourites(buttons, (data && data.ids) || []);
        }, function () {});
    }

    function followFavourites() {
        if (favouritesFollowed) return;
        favouritesFollowed = true;
        on('SongFavoriteChangedEvent', function (data) {
            var id = String((data && data.id) || '');
            liveFavouriteTables().forEach(function (buttons) {
                if (buttons[id]) markFavourite(buttons[id], !!data.favorite);
            });
        });
        on(userChanged.name, function (data) {
            if (!signedIn(data)) {
                liveFavouriteTables().forEach(function (buttons) { markFavourites(buttons, []); });
                return;
            }
            // The new account's favourites, once the client has them from the service.
            call('favorites', 'songs', {}).then(function (answer) {
                var ids = String((answer && answer.ids) || '').split(',');
                liveFavouriteTables().forEach(function (buttons) { markFavourites(buttons, ids); });
            }, function () {});
        }, userChanged.subscribeAs);
        whenShownAgain(function () { liveFavouriteTables().forEach(askFavourites); });
    }

    // A table of songs. Service songs ({songId, ...}) play, go to the queue, download and become
    // favourites by id; the library's own songs ({audioId, ...}, options.local) play and queue by their
    // library id.
    function songTable(songs, options) {
        options = options || {};
        var local = !!options.local;
        var ids = songs.map(function (song) { return String(local ? song.audioId : song.songId); });
        var idKey = local ? 'audioIds' : 'songIds';
        var table = element('table', {class: 'songs'}, [
            element('colgroup', {}, ['index', 'acts', 'name', 'artist', 'album', 'time'].map(function (c) {
                return element('col', {class: c});
            })),
            element('thead', {}, [element('tr', {}, ['', '', '歌曲', '歌手', '专辑', '时长'].map(function (t) {
                return element('th', {text: t});
            }))])
        ]);
        var body = element('tbody');
        var favouriteButtons = {};
        songs.forEach(function (song, index) {
            var id = ids[index];
            var play = function () {
                var args = {index: String(index)};
                args[idKey] = ids.join(',');
                call('player', 'play', args);
            };
            var acts = [
                element('button', {title: '播放', 'data-act': 'play', text: '▶', onclick: play}),
                element('button', {title: '加入播放队列', 'data-act': 'queue', text: '+', onclick: function () {
                    var args = {};
                    args[idKey] = id;
                    call('player', 'add', args);
                }})
            ];
            if (!local) {
                acts.push(element('button', {title: '下载', 'data-act': 'download', text: '⤓', onclick: function () {
                    call('download', 'add', {songIds: id});
                }}));
                var favourite = element('button', {title: '收藏', 'data-act': 'favourite', text: '♡'});
                favourite.addEventListener('click', function () {
                    var on = favourite.classList.contains('on');
                    call('song', on ? 'unfavorite' : 'favorite', {ids: id}).then(function () {
                        markFavourite(favourite, !on);
                    }, function () {});
                });
                favouriteButtons[id] = favourite;
                acts.push(favourite);
            }
            var logo = song.albumLogo ? element('img', {src: song.albumLogo, alt: ''}) : null;
            var nameCell = element('td', {class: 'name', title: song.songName || ''}, [logo]);
            var nameLink = element(local || !song.songId ? 'span' : 'a',
                                   local ? {} : {href: 'comment.html?id=' + encodeURIComponent(id)});
            nameLink.textContent = song.songName || '未知歌曲';
            nameCell.appendChild(nameLink);
            var artist = element(song.artistId && !local ? 'a' : 'span',
                                 song.artistId && !local ? {href: 'artist.html?id=' + song.artistId} : {});
            artist.textContent = artistName(song) || '未知艺人';
            var album = element(song.albumId && !local ? 'a' : 'span',
                                song.albumId && !local ? {href: 'album.html?id=' + song.albumId} : {});
            album.textContent = song.albumName || '';
            var row = element('tr', {'data-id': id}, [
                element('td', {class: 'index', text: String(index + 1)}),
                element('td', {class: 'acts'}, acts),
                nameCell,
                element('td', {class: 'artist'}, [artist]),
                element('td', {class: 'album'}, [album]),
                element('td', {class: 'time', text: duration(song.length)})
            ]);
            row.addEventListener('dblclick', play);
            body.appendChild(row);
        });
        table.appendChild(body);
        // The favourites among them, marked, and kept marked.
        if (!local && ids.length) {
            followFavourites();
            favouriteTables.push(favouriteButtons);
            askFavourites(favouriteButtons);
        }
        return songs.length ? table : element('div', {class: 'empty', text: options.empty || '这里还没有歌曲'});
    }

    // Buttons that play or queue a whole table.
    function playAll(songs, local) {
        return element('button', {class: 'main', text: '▶ 播放全部', onclick: function () {
            if (!songs.length) return;
            var args = {index: '0'};
            args[local ? 'audioIds' : 'songIds'] = songs.map(function (s) {
                return String(local ? s.audioId : s.songId);
            }).join(',');
            call('player', 'play', args);
        }});
    }

    function card(href, logo, name, sub) {
        return element('a', {class: 'card', href: href}, [
            logo ? element('img', {src: logo, alt: ''}) : element('div', {class: 'blank'}),
            element('div', {class: 'name', text: name}),
            sub ? element('div', {class: 'sub', text: sub}) : null
        ]);
    }

    // The catalogue as the service lists it on its pages.
    function catalogue() {
        return fetch('data/catalogue.json').then(function (r) { return r.json(); }).then(function (data) {
            return data.songs || [];
        });
    }

    // The songs of a gateway reply ({"songs": [...]}).
    function songsOf(data) { return (data && data.songs) || []; }

    function show(nodes) {
        var page = document.getElementById('page');
        page.textContent = '';
        nodes.forEach(function (node) { if (node) page.appendChild(node); });
    }

    function failed(what) {
        return function () { show([title(what), element('div', {class: 'empty', text: '暂时无法读取，请稍后再试'})]); };
    }

    return {call: call, gateway: gateway, on: on, query: query, element: element, title: title,
            songTable: songTable, playAll: playAll, card: card, catalogue: catalogue, songsOf: songsOf,
            show: show, failed: failed, follow: follow, whenShownAgain: whenShownAgain,
            userChanged: userChanged, signedIn: signedIn};
})();
