// Shown while no Fenlo has reported a track.
export function NoTracksNote() {
  return <p className="no-tracks-note">No tracks yet</p>;
}
