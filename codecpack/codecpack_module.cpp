// Translation unit that anchors the decoder library.
