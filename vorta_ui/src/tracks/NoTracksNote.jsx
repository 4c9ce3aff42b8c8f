import "./tracks.css";

// Shown while no Fenlo has reported a track.
export function NoTracksNote() {
  return (
    <div className="no-tracks-note">
      <p className="no-tracks-title">No tracks yet</p>
      <p className="no-tracks-text">
        Put a Brevant Fenlo on each track you want help with. It shows up here once it loads. Play a few bars so Brevant can
        hear it.
      </p>
    </div>
  );
}
