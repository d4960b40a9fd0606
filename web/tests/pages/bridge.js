// The page half of the bridge tests: a RaRaduri object that records every reply and event, and calls made
// the way the catalogue pages make them (a hidden iframe per call, or the main frame's address).
window.RaRaduri = {
    successes: [],
    errors: [],
    events: [],
    _handleSuccessMessageFromNative: function (head, data) {
        this.successes.push({ticket: head.ticket, code: head.code, data: data});
    },
    _handleErrorMessageFromNative: function (head, data) {
        this.errors.push({ticket: head.cv_ticket, data: data});
    },
    fireEvent: function (name, data) {
        this.events.push({name: name, data: data});
    }
};

// No script of the native side may ever set this: a reply that did would have run page text as script.
window.sentinel = undefined;

var ticketCounter = 0;

// Calls module/method with the arguments (values encoded) from a fresh hidden iframe; answers the ticket.
function bridgeCall(module, method, args) {
    var ticket = ++ticketCounter;
    var query = 'ticket=' + ticket;
    for (var key in args) query += '&' + encodeURIComponent(key) + '=' + encodeURIComponent(args[key]);
    var frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = 'raraduri://' + module + '/' + method + '?' + query;
    document.body.appendChild(frame);
    return ticket;
}

// A call made by the main frame itself.
function locationCall(url) {
    window.location.href = url;
}

// Pages opened with "?call=module/method" make that call as soon as they load.
window.addEventListener('load', function () {
    var match = /[?&]call=([^&]+)/.exec(window.location.search);
    if (match) {
        var parts = decodeURIComponent(match[1]).split('/');
        bridgeCall(parts[0], parts[1], {x: '1'});
    }
});

// Key releases the page saw, by key code.
window.keysUp = [];
document.addEventListener('keyup', function (e) {
    window.keysUp.push(e.keyCode);
});
