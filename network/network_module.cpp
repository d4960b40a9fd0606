// Static library of the client's network layer.
