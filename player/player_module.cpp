// Static library of the client's player layer.
