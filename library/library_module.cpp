// Static library of the client's library layer.
